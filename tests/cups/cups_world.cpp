// SPDX-License-Identifier: Apache-2.0
#include "cups/cups_world.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qxtest {
namespace {

// Builds a throwaway network for the CUPS tests and runs commands in it. One namespace plays the
// computer and holds two cupsd servers, one open and one refusing changes; simulated printers live
// in others, joined by a bridge. `CupsWorld::start` sets these up in order, and any reported
// failure returns null with the reason in `why`, leaving the destructor to undo what was done so
// far. Afterwards `shell` and `qxnet` run programs in the computer's namespace against the chosen
// server and collect exit status and output.
std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A connection that succeeds proves that cupsd is listening; the socket file alone would not.
bool socketAnswers(const std::string &path) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure is zeroed and one byte is left over, so the path stays terminated. A longer
    // path would be cut.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

std::string binDir() {
    const char *d = std::getenv("QXNET_BIN_DIR");
    return d ? d : ".";
}

// cupsd.conf of each policy. Root is in the SystemGroup (an administrator);
// a local user may make local queues on the open server. The refusing one
// wants a user nobody has for every change.
std::string cupsdConf(const std::string &dir, CupsPolicy policy) {
    // Ends with a line break because it is pasted in front of a closing tag, both for /admin and
    // for the limit on printer and class changes.
    std::string who = policy == CupsPolicy::Open ? "AuthType Default\n    Require user @SYSTEM\n"
                                                        : "AuthType Basic\n    Require user qx-nobody-has-this\n";
    std::string local = policy == CupsPolicy::Open ? "" : "    AuthType Basic\n    Require user qx-nobody-has-this\n";
    // The server listens only on a socket in its own folder, so two of them can run in one
    // namespace without competing for a port.
    return "LogLevel debug\nListen " + dir + "/cups.sock\nBrowsing No\nWebInterface No\nDefaultAuthType Basic\n"
           "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
           "<Location /admin>\n  Order allow,deny\n  Allow all\n  " + who + "</Location>\n"
           "<Policy default>\n"
           "  <Limit CUPS-Create-Local-Printer>\n    Order deny,allow\n" + local + "  </Limit>\n"
           "  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class>\n"
           "    Order deny,allow\n    " + who + "  </Limit>\n"
           "  <Limit All>\n    Order deny,allow\n  </Limit>\n"
           "</Policy>\n";
}

std::string cupsFilesConf(const std::string &dir) {
    // All state, spool and log paths lie below the server's folder, which keeps the two servers
    // apart from each other and from a cupsd of the system.
    return "ServerRoot " + dir + "\nStateDir " + dir + "/state\nCacheDir " + dir + "/cache\nRequestRoot " + dir +
           "/spool\nTempDir " + dir + "/tmp\nAccessLog " + dir + "/access_log\nErrorLog " + dir +
           "/error_log\nPageLog " + dir + "/page_log\nPrintcap " + dir + "/printcap\nSystemGroup root\nFileDevice No\n";
}

}  // namespace

bool Child::start(const std::vector<std::string> &argv, const std::string &logPath) {
    std::vector<char *> args;
    // `execvp` wants writable, null-terminated strings, so the pointers refer to this copy, which
    // must stay unchanged until the fork.
    std::vector<std::string> copy = argv;
    for (auto &a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        // The duplicates do not inherit the close-on-exec flag, so the program keeps its output
        // while the original descriptor closes by itself.
        dup2(log, 1);
        dup2(log, 2);
        execvp(args[0], args.data());
        // `_exit` leaves without running the exit handlers or flushing the buffers inherited from
        // the test process.
        _exit(127);
    }
    if (log >= 0) close(log);
    // True only says that the fork worked. A program that could not be executed ends with 127 and
    // shows up through `running()`.
    return pid_ > 0;
}

// A result of 0 means the child is still running. Once it has ended, this call collects it, and
// later calls get an error and also return false.
bool Child::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

void Child::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // Waits up to 200 * 50 ms = 10 s for an orderly end. If the loop ended because the child was
    // collected, the next `waitpid` returns -1 and the SIGKILL branch is skipped.
    for (int i = 0; i < 200 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(pid_, nullptr, WNOHANG) == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Makes a second `stop()` return at once.
    pid_ = -1;
}

bool haveCups(std::string &why) {
    for (const char *p : {"/usr/sbin/cupsd", "/usr/sbin/ippeveprinter", "/usr/bin/lp", "/usr/bin/setpriv"})
        if (access(p, X_OK) != 0) {
            why = std::string(p) + " is not installed (packages cups-daemon, cups-ipp-utils, cups-client)";
            return false;
        }
    return true;
}

std::unique_ptr<CupsWorld> CupsWorld::start(std::string &why, bool &hostable) {
    // Tells the caller why it got null: false means this machine lacks what the tests need, true
    // means the set-up itself failed.
    hostable = false;
    if (!canUseNetns(why)) return nullptr;
    if (!haveCups(why)) return nullptr;
    hostable = true;
    // Owned from here on, so an early return runs the destructor, which works on a half-built
    // world: an empty `dir_` is not deleted, for example.
    std::unique_ptr<CupsWorld> w(new CupsWorld);
    char tmpl[] = "/tmp/qxnet-cups-XXXXXX";
    if (!mkdtemp(tmpl)) {
        why = "mkdtemp failed";
        return nullptr;
    }
    w->dir_ = tmpl;
    // `mkdtemp` creates the folder for its owner alone.
    chmod(tmpl, 0755);  // the local user of the tests reaches the sockets through it
    mkdir((w->dir_ + "/ipp").c_str(), 0755);

    w->host_ = w->lab_.addNamespace("qh");
    w->printerNs_ = w->lab_.addNamespace("qp");
    std::string plainNs = w->lab_.addNamespace("qq");  // one simulated printer per namespace
    std::string net = w->net_ = w->lab_.addBridge("qb");
    // The chain stops at the first step that fails. The silent address is a second one on the
    // printer's interface, so it needs no namespace of its own.
    if (w->host_.empty() || w->printerNs_.empty() || net.empty() ||
        !w->lab_.connect(w->host_, "eth0", "198.18.20.1/24", net) ||
        !w->lab_.connect(w->printerNs_, "eth0", std::string(kPrinter) + "/24", net) ||
        !w->lab_.connect(plainNs, "eth0", std::string(kPlain) + "/24", net) ||
        !NetnsLab::ip({"-n", w->printerNs_, "addr", "add", std::string(kSilent) + "/24", "dev", "eth0"})) {
        why = "the namespaces could not be made";
        return nullptr;
    }
    // An address that takes connections and never answers.
    w->lab_.runIn(w->printerNs_, [&] {
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(631);
        inet_pton(AF_INET, kSilent, &a.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(s, 16) == 0) w->silent_ = s;
        else close(s);
    });

    std::string config = w->dir_ + "/printers.json";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the simulator reads it.
    std::ofstream(config) << nlohmann::json{
        {"printers",
         {{{"address", kPrinter}, {"netns", w->printerNs_}, {"model", "QX 1000"}, {"serial", kSerial}},
          {{"address", kPlain}, {"netns", plainNs}, {"model", "QX 500"}, {"serial", "QXS0301"}, {"ipp", false}}}}}
                                 .dump();
    std::string error;
    if (!w->sim_.start({"--config", config, "--ipp", "--ipp-spool", w->dir_ + "/ipp"}, error)) {
        why = "simulator: " + error;
        return nullptr;
    }
    // Both servers run in the computer's namespace, each in its own folder and at the index of its
    // policy, which `socket()` uses to find it again.
    for (Policy p : {Policy::Open, Policy::Refusing})
        if (!w->cupsd_[int(p)].start(w->host_, w->dir_ + (p == Policy::Open ? "/cupsd" : "/cupsd-refusing"), p, why))
            return nullptr;
    return w;
}

bool Cupsd::start(const std::string &ns, const std::string &d, CupsPolicy policy, std::string &why) {
    dir_ = d;
    // The empty entry comes first because it creates the folder that the others go into.
    for (const char *sub : {"", "/state", "/cache", "/spool", "/tmp", "/ppd"}) mkdir((d + sub).c_str(), 0755);
    // The mode given to `mkdir` is reduced by the umask; `chmod` sets it exactly.
    chmod(d.c_str(), 0755);
    std::ofstream(d + "/cupsd.conf") << cupsdConf(d, policy);
    std::ofstream(d + "/cups-files.conf") << cupsFilesConf(d);
    Child &c = child_;
    // With `-f` cupsd stays in the foreground, so the process started here is the one that
    // `running()` watches and `stop()` ends.
    if (!c.start({"/usr/sbin/ip", "netns", "exec", ns, "/usr/sbin/cupsd", "-f", "-c", d + "/cupsd.conf", "-s",
                  d + "/cups-files.conf"},
                 d + "/cupsd.out")) {
        why = "cupsd did not start";
        return false;
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!socketAnswers(d + "/cups.sock")) {
        // Checking the process as well ends the wait at once when cupsd quits over its
        // configuration, instead of after the full 30 s.
        if (!c.running() || std::chrono::steady_clock::now() > end) {
            // Only the error log is cut to 2000 characters; cupsd's own output is given whole.
            why = "cupsd did not come up: " + slurp(d + "/cupsd.out") + slurp(d + "/error_log").substr(0, 2000);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

CupsWorld::~CupsWorld() {
    // The servers and the simulator are stopped before the namespaces they run in are removed, and
    // the folder goes last because they write to it until then.
    for (auto &c : cupsd_) c.stop();
    sim_.stop();
    if (silent_ >= 0) close(silent_);
    lab_.cleanup();
    // Setting QXNET_KEEP_CUPS to any value, even an empty one, keeps the folder with its logs.
    if (!dir_.empty() && std::getenv("QXNET_KEEP_CUPS") == nullptr) std::system(("rm -rf '" + dir_ + "'").c_str());
}

void CupsWorld::useSimulatedWifi(const std::string &wifiJson, const std::string &preferencesJson) {
    // A path in `wifi_` is also the switch: from now on `qxnet()` selects the sim back-end instead
    // of none.
    wifi_ = dir_ + "/wifi.json";
    std::ofstream(wifi_) << wifiJson;
    // `mkdir` makes one level at a time. `qxnet()` passes this folder as XDG_CONFIG_HOME, which is
    // how the preferences are found.
    mkdir((dir_ + "/config").c_str(), 0755);
    mkdir((dir_ + "/config/qxnet").c_str(), 0755);
    std::ofstream(dir_ + "/config/qxnet/preferences.json") << preferencesJson;
}

std::string CupsWorld::addPrinterNs(const std::string &shortName, const std::string &address) {
    std::string ns = lab_.addNamespace(shortName);
    // An empty result means the namespace or its link to the bridge could not be made.
    return !ns.empty() && lab_.connect(ns, "eth0", address + "/24", net_) ? ns : std::string();
}

std::string CupsWorld::socket(Policy policy) const { return cupsd_[int(policy)].socket(); }

Run CupsWorld::shell(const std::string &command, Policy policy) {
    std::string out = dir_ + "/run.out", err = dir_ + "/run.err";
    // The command is placed between single quotes, so it must not contain one itself. It is killed
    // after 300 s, and each call overwrites the output files of the one before.
    std::string cmd = "/usr/sbin/ip netns exec " + host_ + " env CUPS_SERVER='" + socket(policy) +
                      "' timeout -s KILL 300 sh -c '" + command + "' >" + out + " 2>" + err + " </dev/null";
    Run r;
    int st = std::system(cmd.c_str());
    r.exit = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

Run CupsWorld::qxnet(const std::vector<std::string> &args, Policy policy, const std::string &user,
                     int interruptAfterMs) {
    // Everything up to the program is a prefix: `ip` enters the namespace and `env` sets the
    // variables. The assignments must come before the program's name, or `env` would hand them to
    // it as arguments.
    std::vector<std::string> argv = {"/usr/sbin/ip", "netns", "exec", host_, "env", "CUPS_SERVER=" + socket(policy),
                                     "QXNET_SECRET_BACKEND=none", "XDG_CONFIG_HOME=" + dir_ + "/config",
                                     "QXNET_WIFI_BACKEND=" + std::string(wifi_.empty() ? "none" : "sim"),
                                     "QXNET_SIM_WIFI=" + wifi_};
    std::string program = binDir() + "/qxnet";
    if (!user.empty()) {
        // The other user may not read the build tree: qxnet and its back-end
        // modules are copied into the test's folder, which it may.
        const std::string bin = dir_ + "/bin";
        // The copy is made on the first call for another user and found again by later ones.
        if (access((bin + "/qxnet").c_str(), X_OK) != 0) {
            // The *.so pattern stands outside the quotes so that the shell expands it.
            std::string copy = "mkdir -p '" + bin + "/qxnet0' && cp '" + binDir() + "/qxnet' '" + bin + "/' && cp '" +
                               binDir() + "'/qxnet0/*.so '" + bin + "/qxnet0/' && chmod -R a+rX '" + bin + "'";
            if (std::system(copy.c_str()) != 0) std::fprintf(stderr, "copying qxnet for the other user failed\n");
        }
        program = bin + "/qxnet";
        // The module folder is still an assignment for `env`, so it has to precede setpriv, which
        // then runs qxnet under the other user.
        argv.insert(argv.end(), {"QXNET_MODULE_DIR=" + bin + "/qxnet0", "/usr/bin/setpriv", "--reuid=" + user,
                                 "--regid=" + user, "--clear-groups"});
    }
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out = dir_ + "/qxnet.out", err = dir_ + "/qxnet.err";
    // These pointers refer to the strings in `argv`, which must not change from here on.
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Forked directly rather than through `std::system`, because the interrupt below needs the
    // process id.
    pid_t pid = fork();
    if (pid == 0) {
        dup2(o, 1);
        dup2(e, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    close(o);
    close(e);
    Run r;
    int status = 0;
    auto started = std::chrono::steady_clock::now();
    bool signalled = false;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        // Sent once, at the first poll at or after the given time; 0 or less turns it off.
        if (interruptAfterMs > 0 && !signalled && ms.count() >= interruptAfterMs) {
            kill(pid, SIGINT);  // ip netns exec, env and setpriv exec qxnet in this process
            signalled = true;
        }
        // After 300000 ms, that is 5 minutes, the process is killed. The loop goes on so that
        // `waitpid` can collect it.
        if (ms.count() > 300000) {
            kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Ending on a signal gives -1, so an interrupted qxnet has a status of its own only when it
    // handles SIGINT and exits.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

}  // namespace qxtest
