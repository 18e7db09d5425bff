// SPDX-License-Identifier: Apache-2.0
#include <qxnet/preferences.hpp>
#include <qxnet/util.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qx::QXPreferenceUtil;
using Json = nlohmann::json;

namespace {

// Gives each test an empty store: a new temporary folder serves as XDG_CONFIG_HOME and the
// application id is pref-test. Both settings belong to the whole process, so TearDown resets them,
// and children made with fork() inherit them.
class Preferences : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/qxnet-pref-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        setenv("XDG_CONFIG_HOME", home_.c_str(), 1);
        qxnet_set_app_name("pref-test", nullptr);
    }
    void TearDown() override {
        // Also undoes the names that a test sets itself, as the first one does.
        qxnet_set_app_name(nullptr, nullptr);
        unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(home_);
    }
    // Builds the expected path without asking the store, so that storePath() can be checked
    // against it.
    std::string file() const { return home_ + "/pref-test/preferences.json"; }
    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::string &path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string &text) {
        // The new folder's mode follows the umask, which must clear the group and other write
        // bits: the store refuses a folder with mode 0720, as a later test shows.
        fs::create_directories(home_ + "/pref-test");
        std::ofstream(file()) << text;
    }
    std::string home_;
};

TEST_F(Preferences, FileLivesUnderTheApplicationIdPrivately) {
    EXPECT_EQ(QXPreferenceUtil::storePath(), file());
    ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", "v"), 1);
    struct stat st{};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home_ + "/pref-test").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(Json::parse(read(file())), Json({{"k", "v"}}));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home_ + "/pref-test"), fs::directory_iterator()), 1);

    // A name that would leave the folder stays one path component.
    qxnet_set_app_name("../escape", nullptr);
    // The slash becomes an underscore, so "../escape" turns into the single folder name
    // ".._escape".
    EXPECT_EQ(QXPreferenceUtil::storePath(), home_ + "/.._escape/preferences.json");
    qxnet_set_app_name("..", nullptr);
    // ".." has no slash to replace but still means the parent folder, so the default name qxnet is
    // used instead.
    EXPECT_EQ(QXPreferenceUtil::storePath(), home_ + "/qxnet/preferences.json");
}

TEST_F(Preferences, SaveCopyDeleteAndDictionaries) {
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("", 1), 0);
    // A default Json is null, which is refused as a value just as the empty key is refused above.
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", Json()), 0);
    EXPECT_FALSE(fs::exists(file()));  // refused without touching the store

    // An empty string, unlike null, is a real value: it is stored and read back.
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("empty", ""), 1);
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("empty"), Json(""));
    Json dict = {{"a", 1}, {"b", {1, 2}}};
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("dict", dict), 1);
    EXPECT_EQ(QXPreferenceUtil::initWithContentsOfInitPlist("dict"), dict);
    // Only objects come back from this call, so a stored string gives the same nullopt as a
    // missing key.
    EXPECT_EQ(QXPreferenceUtil::initWithContentsOfInitPlist("empty"), std::nullopt);
    EXPECT_EQ(QXPreferenceUtil::initWithContentsOfInitPlist("none"), std::nullopt);
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("none"), std::nullopt);

    // Deleting a key without a value reports 0 and writes nothing.
    auto before = fs::last_write_time(file());
    std::string text = read(file());
    EXPECT_EQ(QXPreferenceUtil::deleteKeyToInitSettingPlist("none"), 0);
    EXPECT_EQ(QXPreferenceUtil::deleteKeyToInitSettingPlist(""), 0);
    EXPECT_EQ(read(file()), text);
    // The time stamp catches a rewrite with identical content, which the comparison above would
    // not notice.
    EXPECT_EQ(fs::last_write_time(file()), before);
    EXPECT_EQ(QXPreferenceUtil::deleteKeyToInitSettingPlist("empty"), 1);
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("empty"), std::nullopt);
    // Deleting one key leaves the others in the file as they were.
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("dict"), dict);
}

TEST_F(Preferences, BroadcastNumber) {
    // With nothing stored the count is 2.
    EXPECT_EQ(QXPreferenceUtil::broadcastNumber(), 2u);
    // Digits in a string and a boolean are converted, so "3" gives 3 and true gives 1. A stored 0
    // is kept and not replaced by the default.
    struct {
        Json value;
        uint64_t count;
    } cases[] = {{0, 0}, {5, 5}, {"3", 3}, {true, 1}};
    for (const auto &c : cases) {
        ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist(qx::kPrefBroadcast, c.value), 1);
        EXPECT_EQ(QXPreferenceUtil::broadcastNumber(), c.count) << c.value;
    }
}

TEST_F(Preferences, CableLessRollbackTimeout) {
    // With nothing stored the time-out is 300.
    EXPECT_EQ(QXPreferenceUtil::cableLessRollbackTimeout(), 300u);
    // Integers from 10 to 3600 are taken, both ends included. Anything else gives the default and
    // is not clamped: 9 yields 300, not 10, and 3601 yields 300, not 3600. Unlike the broadcast
    // number, the string "20" is not converted, and 20.5 is not rounded.
    struct {
        Json value;
        uint32_t seconds;
    } cases[] = {{20, 20}, {10, 10}, {3600, 3600}, {9, 300}, {3601, 300}, {-5, 300}, {"20", 300}, {20.5, 300}};
    for (const auto &c : cases) {
        ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist(qx::kPrefCableLessRollbackTimeout, c.value), 1);
        EXPECT_EQ(QXPreferenceUtil::cableLessRollbackTimeout(), c.seconds) << c.value;
    }
}

TEST_F(Preferences, CorruptFileIsEmptyAndKeptUntilASave) {
    // The broken text has a readable Broadcast of 7 in it, so the 2 expected below shows that
    // nothing is salvaged from a file that does not parse as a whole.
    const std::string garbage = "{\"Broadcast\": 7, oops";
    write(garbage);
    EXPECT_EQ(QXPreferenceUtil::broadcastNumber(), 2u);
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("Broadcast"), std::nullopt);
    // The key counts as absent, so the delete reports 0 and must leave the damaged text in place
    // for the user.
    EXPECT_EQ(QXPreferenceUtil::deleteKeyToInitSettingPlist("Broadcast"), 0);
    EXPECT_EQ(read(file()), garbage);

    write("[1, 2]");  // valid JSON but not an object
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("0"), std::nullopt);
    // Puts the broken text back, since the array has replaced it and the .bad copy is compared
    // with it below.
    write(garbage);

    // The save starts from an empty store, so k is the only key afterwards, and the damaged text
    // moves to a .bad file instead of being lost.
    ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 1);
    EXPECT_EQ(Json::parse(read(file())), Json({{"k", 1}}));
    EXPECT_EQ(read(file() + ".bad"), garbage);
}

TEST_F(Preferences, UnreadableFileIsNeverReplaced) {
    fs::create_directories(file());  // a folder where the file should be: reading fails
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("k"), std::nullopt);
    // A failed read is not treated like corrupt content: the save is refused and nothing is moved
    // aside, because what is there is unknown.
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 0);
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(Preferences, CableLessPrinterAddress) {
    auto endpoint = QXPreferenceUtil::cableLessPrinterAddress();
    EXPECT_EQ(endpoint.address, 0xC0A87201u);
    EXPECT_EQ(endpoint.port, 443);
    // A port is optional and defaults to 443; when given it must lie in 1 to 65535, so 0 and 65536
    // fail. A colon with no digits, trailing characters (even one space), a missing octet, an
    // octet above 255 and host names are refused.
    struct {
        const char *text;
        bool ok;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"127.0.70.1", true, 0x7F004601, 443},
        {"127.0.70.1:8443", true, 0x7F004601, 8443},
        {"198.18.7.1:443", true, 0xC6120701, 443},
        {"127.0.70.1:0", false, 0, 0},
        {"127.0.70.1:65536", false, 0, 0},
        {"127.0.70.1:", false, 0, 0},
        {"127.0.70.1:44x", false, 0, 0},
        {"127.0.70", false, 0, 0},
        {"256.0.0.1", false, 0, 0},
        {"printer.local", false, 0, 0},
        {"1.2.3.4 ", false, 0, 0},
    };
    for (const auto &c : cases) {
        auto parsed = QXPreferenceUtil::parseEndpoint(c.text);
        // Fatal on a mismatch, so that an empty result is not dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(parsed->address, c.address) << c.text;
        EXPECT_EQ(parsed->port, c.port) << c.text;
    }
    QXPreferenceUtil::saveValueToInitSettingPlist(qx::kPrefCableLessPrinterAddress, "127.0.70.9:9443");
    endpoint = QXPreferenceUtil::cableLessPrinterAddress();
    EXPECT_EQ(endpoint.address, 0x7F004609u);
    EXPECT_EQ(endpoint.port, 9443);
    QXPreferenceUtil::saveValueToInitSettingPlist(qx::kPrefCableLessPrinterAddress, "nonsense");
    // Text that does not parse can be stored; reading it falls back to the default instead of
    // keeping the earlier 127.0.70.9.
    EXPECT_EQ(QXPreferenceUtil::cableLessPrinterAddress().address, 0xC0A87201u);
}

// Runs `fn` in a child process that must end within `seconds`; its exit
// status, or -1 when it had to be killed.
int inChild(int seconds, const std::function<int()> &fn) {
    pid_t pid = fork();
    if (pid == 0) {
        // The default action of SIGALRM ends the process, so a child stuck in a blocking call is
        // killed, and the parent sees a signal instead of an exit code.
        alarm(unsigned(seconds));
        // _exit skips the exit handlers and the rest of the test run in the child. Assertion
        // failures in the child would not reach the parent, so fn reports through its return
        // value.
        _exit(fn());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Preferences, NoUpdateIsLostBetweenProcesses) {
    constexpr int kKeys = 150;
    pid_t children[2];
    for (int c = 0; c < 2; ++c) {
        // Both children start from the same empty store and save at the same time under separate
        // prefixes, p0- and p1-, so no key is written by both.
        children[c] = fork();
        if (children[c] == 0) {
            int failed = 0;
            for (int i = 0; i < kKeys; ++i)
                failed += QXPreferenceUtil::saveValueToInitSettingPlist(
                              "p" + std::to_string(c) + "-" + std::to_string(i), i) != 1;
            _exit(failed ? 1 : 0);
        }
    }
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each save has to keep the keys already in the file. If one process wrote back a copy it had
    // read before the other's save, a key would vanish and the total would fall below 2 * 150 =
    // 300.
    EXPECT_EQ(Json::parse(read(file())).size(), size_t(2 * kKeys));
}

TEST_F(Preferences, OnlyARegularFileOfBoundedSizeIsRead) {
    fs::create_directories(home_ + "/pref-test");
    // A FIFO would block a plain open for ever.
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    // Done in a child with a 10 s limit, so a store that blocks on the FIFO fails this check
    // instead of hanging the whole test run.
    EXPECT_EQ(inChild(10, [] {
                  bool none = !QXPreferenceUtil::copyValueFromPreference("k");
                  bool refused = QXPreferenceUtil::saveValueToInitSettingPlist("k", 1) == 0;
                  return none && refused ? 0 : 1;
              }),
              0);
    EXPECT_FALSE(QXPreferenceUtil::storeProblem().empty());
    fs::remove(file());

    // A symbolic link is not followed, neither to read nor to write.
    std::string target = home_ + "/elsewhere.json";
    // The target is valid and holds k = 5, so a store that followed the link would return 5
    // instead of nothing.
    std::ofstream(target) << R"({"k": 5})";
    fs::create_symlink(target, file());
    EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("k"), std::nullopt);
    EXPECT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 0);
    EXPECT_EQ(read(target), R"({"k": 5})");
    fs::remove(file());

    // Over the size limit: corrupt, kept aside by the next save.
    std::string big = "{\"k\": \"" + std::string(2 << 20, 'x') + "\"}";
    // The text is well-formed JSON, so its size is the only reason to reject it: 2 << 20 is
    // 2,097,152 characters, and the 9 around them make 2,097,161 bytes.
    write(big);
    EXPECT_FALSE(QXPreferenceUtil::copyValueFromPreference("k").has_value());
    ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 1);
    // The kept copy has its full length and is not cut off at the limit.
    EXPECT_EQ(fs::file_size(file() + ".bad"), big.size());
}

TEST_F(Preferences, EachCorruptFileIsKeptUnderItsOwnName) {
    for (const char *garbage : {"first {", "second {", "third {"}) {
        // Overwrites the good file that the previous round's save left, so each round begins with
        // a corrupt store again.
        write(garbage);
        ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 1);
    }
    // The first copy keeps the plain .bad name and later ones get a number, so no save overwrites
    // an earlier copy.
    EXPECT_EQ(read(file() + ".bad"), "first {");
    EXPECT_EQ(read(file() + ".bad.1"), "second {");
    EXPECT_EQ(read(file() + ".bad.2"), "third {");
}

TEST_F(Preferences, AFolderOrFileOthersControlIsRefused) {
    std::string dir = home_ + "/pref-test";
    // Makes a well-formed store first; its value 1 is what must be readable again after each case.
    ASSERT_EQ(QXPreferenceUtil::saveValueToInitSettingPlist("k", 1), 1);
    // Each row spoils either the folder or the file in one way. Mode 0720 shows that write access
    // for the group alone is enough for a refusal.
    struct {
        std::string path;
        mode_t mode;
        bool chownToOther;
        const char *says;
    } cases[] = {
        {home_ + "/pref-test", 0777, false, "writable by others"},
        {home_ + "/pref-test", 0720, false, "writable by others"},
        {home_ + "/pref-test/preferences.json", 0666, false, "writable by others"},
        {home_ + "/pref-test", 0700, true, "owned by another user"},
        {home_ + "/pref-test/preferences.json", 0600, true, "owned by another user"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + " " + c.says);
        struct stat before{};
        ASSERT_EQ(stat(c.path.c_str(), &before), 0);
        // Skipped before anything is changed, so there is nothing to restore.
        if (c.chownToOther && geteuid() != 0) continue;  // only root can give a file away
        ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        if (c.chownToOther) {
            // The test runs as root here, whom permission bits do not stop, so the refusal has to
            // come from the store's own check of the owner.
            ASSERT_EQ(chown(c.path.c_str(), 65534, 65534), 0);
        }
        // As the test's own user, who owns nothing of it now.
        EXPECT_EQ(inChild(10, [] {
                      bool none = !QXPreferenceUtil::copyValueFromPreference("k");
                      bool refused = QXPreferenceUtil::saveValueToInitSettingPlist("k", 2) == 0;
                      return none && refused ? 0 : 1;
                  }),
                  0);
        EXPECT_NE(QXPreferenceUtil::storeProblem().find(c.says), std::string::npos) << QXPreferenceUtil::storeProblem();
        // The mask drops the file type bits of st_mode and leaves those that chmod takes.
        ASSERT_EQ(chmod(c.path.c_str(), before.st_mode & 07777), 0);
        ASSERT_EQ(chown(c.path.c_str(), before.st_uid, before.st_gid), 0);
        // Called with no read or save in between, so the problem is judged from the present state
        // of the files and not remembered from the refusal.
        EXPECT_EQ(QXPreferenceUtil::storeProblem(), "");
        // Still 1, which also shows that the child's attempt to save 2 changed nothing.
        EXPECT_EQ(QXPreferenceUtil::copyValueFromPreference("k"), Json(1));
    }
}

}  // namespace
