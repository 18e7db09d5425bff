// SPDX-License-Identifier: Apache-2.0
// qxnet: find Vorel QX printers and set up their network from the command line.
#include "cmd_cableless.h"
#include "cmd_queue.h"
#include "commands.h"
#include "completion.h"
#include "fleet.h"
#include "fields.h"

#include <qxnet/util.h>

#include <CLI/CLI.hpp>

#include <iostream>
#include <malloc.h>
#include <cstdlib>
#include <sstream>

using namespace qxcli;

namespace {

// Turns the command line into one options object per subcommand, runs the function that subcommand
// stands for, and returns its exit code. Options are bound by reference to locals of main, so
// values are final only after the parse and those locals must outlive it. The order matters:
// allocator limits, registration, parse, debug log and interrupt handlers, then the dispatch. Most
// outcomes leave through the finish lambda, which lets an interrupt override the result. The field
// list built here becomes the help footer of the set command.
std::string fieldReference() {
    std::ostringstream s;
    s << "\nFIELDS (section.element; * secret, (r) read-only):\n";
    for (const auto &f : allFields()) {
        s << "  " << f.name << (f.secret ? " *" : "") << (f.readOnly ? " (r)" : "") << "  " << f.kind;
        if (!f.keywords.empty()) {
            s << ":";
            for (const auto &k : f.keywords) s << " " << k;
        }
        s << "\n";
    }
    return s.str();
}

}  // namespace

// The mallopt calls come before anything else so that they govern the allocations and threads that
// follow. Setting the mmap threshold by hand also stops glibc from raising it by itself when a
// larger mapped block is freed, which would put the exchange buffers back on the heap.
int main(int argc, char **argv) {
    // Blocks of 24 KiB and more (the 64 KiB exchange rooms, an NCC
    // session's two 12 KiB buffers) are mapped of their own and given back
    // when freed: a discovery's thousand visits in flight then hold only the
    // pages their exchanges touched, not also the page of the block's end
    // that a heap block shares with the next.
    mallopt(M_MMAP_THRESHOLD, 24 * 1024);
    // Eight malloc arenas, not eight per core: every arena keeps free pages
    // of its own, and the visits' threads spend their time waiting on
    // printers, not in malloc.
    mallopt(M_ARENA_MAX, 8);
    GlobalOptions g;
    CLI::App app{"qxnet: find Vorel QX printers and set up their network.\n"
                 "PRINTER is an IPv4 address (reached by unicast), usb:SERIAL, or #N (entry N of a fresh discovery)."};
    app.set_version_flag("--version", std::string("qxnet ") + QXNET_VERSION + "\nlibqxnet " + qxnet_version() + " (SONAME " +
                                          QXNET_SONAME + ", linked statically)\n" +
                                          "Licence: Apache License 2.0 (SPDX: Apache-2.0)");
    // Exactly one subcommand must be given, so at most one branch of the dispatch after the parse
    // can match and the order of those branches does not matter.
    app.require_subcommand(1);
    // Lets an option that a subcommand does not know climb to the main app, so both `qxnet --json
    // show P` and `qxnet show P --json` work. Subcommands copy this setting when they are created,
    // so it has to stay ahead of the add_subcommand calls.
    app.fallthrough();
    app.add_flag("--json", g.json, "Print one JSON document on standard output");
    app.add_flag("--debug", g.debug, "Write the library's debug log to standard error (secrets masked)");
    // Hidden: `qxnet --completion bash|zsh` prints the shell's completion script, made
    // from the commands and options as they stand when the option is read.
    auto printCompletion = [&](const std::string &shell) {
        // The lambda holds app by reference, so although it is registered before the subcommands,
        // it describes all of them by the time it runs. It ends the process itself and control
        // does not come back to the parser.
        auto script = completionScript(shell, describeApp(app, allFields()));
        if (script) std::cout << *script << std::flush;
        std::exit(script ? kExitOK : emit(g, Outcome::usage("--completion takes bash or zsh")));
    };
    // The empty group keeps the option out of the help. With trigger_on_parse the callback runs as
    // soon as the option is read, before the check for a required subcommand, so `qxnet
    // --completion bash` needs no command.
    app.add_option_function<std::string>("--completion", printCompletion)->group("")->trigger_on_parse();

    DiscoverOptions d;
    auto *discover = app.add_subcommand("discover", "List printers on USB and on the network");
    discover->add_flag("--usb", d.usb, "Search USB");
    discover->add_flag("--network", d.network, "Search the network");
    discover->add_option("--host", d.hosts, "Probe ADDR or the range A-B by unicast instead of broadcasting")->type_name("ADDR|A-B");
    discover->add_option("--interface", d.interfaces, "Only list network printers on the subnet of IF")->type_name("IF");
    // capture_default_str copies the current value of the bound variable into the help text, so
    // the default lives in the options struct alone and the help follows when it changes there.
    discover->add_option("--broadcasts", d.broadcasts, "Requests sent per interface or address (1-10)")->capture_default_str();
    discover->add_flag("--details", d.details, "Also read each printer's network settings");

    ShowOptions s;
    auto *show = app.add_subcommand("show", "Show a printer's network settings");
    show->add_option("PRINTER", s.printer, "The printer")->required();
    show->add_flag("--capabilities", s.capabilities, "Also show the values the printer accepts");
    show->add_flag("--status", s.status, "Also show the printer's status");
    show->add_flag("--raw", s.raw, "Show the printer's documents as they arrive");
    show->add_flag("--show-secrets", s.showSecrets, "Show passwords and keys in clear");

    SetOptions so;
    auto *set = app.add_subcommand("set", "Change network settings; only the changed fields are sent");
    set->add_option("PRINTER", so.printer, "The printer")->required();
    set->add_option("FIELD=VALUE", so.assignments, "Fields to change, e.g. wireless.ssid=HomeNet")->required();
    set->add_flag("--dry-run", so.dryRun, "Print the document that would be sent (secrets masked) and send nothing");
    // The footer is built during registration, so allFields() is walked on every run, whichever
    // command was asked for.
    set->footer(fieldReference());

    std::string lanPrinter, lanValue;
    auto *lan = app.add_subcommand("enable-lan", "Switch the printer's LAN interface choice and wait for it");
    lan->add_option("PRINTER", lanPrinter, "The printer")->required();
    lan->add_option("VALUE", lanValue, "The printer's enableLAN value")->required();

    std::string apPrinter;
    APAutoOptions apAuto;
    // Kept apart from apAuto because it picks between two runners: the automatic choice and the
    // plain list. The printer is likewise parsed into its own variable and copied into apAuto only
    // on the automatic path.
    bool apAutoOn = false;
    auto *ap = app.add_subcommand("ap-search", "List the access points the printer sees, strongest first");
    ap->add_option("PRINTER", apPrinter, "The printer")->required();
    ap->add_flag("--auto", apAutoOn, "Show the access point and key qxnet would choose from this computer's networks");
    ap->add_flag("--apply", apAuto.apply, "With --auto: send that choice to the printer (only changed fields)");
    ap->add_flag("--dry-run", apAuto.dryRun, "With --apply: print what would be sent (secrets masked), send nothing");
    ap->add_flag("--enable-wireless", apAuto.enableWireless,
                 "With --apply: also switch the printer's wireless interface on when it is off");
    ap->add_option("--busy-wait", apAuto.busyWait, "Seconds to keep trying a printer another computer is configuring")
        ->capture_default_str()
        ->type_name("SECONDS");

    WifiOptions wf;
    auto *wifi = app.add_subcommand("wifi", "This computer's Wi-Fi: interfaces, known networks, a scan");
    wifi->add_option("WHAT", wf.what, "known (remembered networks) or scan (networks in range)");
    wifi->add_flag("--show-secrets", wf.showSecrets, "With known: show the stored passwords in clear");

    std::string resetPrinter;
    bool resetSettings = false, resetFirmware = false;
    auto *reset = app.add_subcommand("reset", "Return the printer's network settings or firmware to factory values");
    reset->add_option("PRINTER", resetPrinter, "The printer")->required();
    auto *rs = reset->add_flag("--settings", resetSettings, "Reset the network settings");
    auto *rf = reset->add_flag("--firmware", resetFirmware, "Initialise the network firmware");
    // The parser refuses both flags together, but it accepts neither; that case is caught in the
    // dispatch. After both checks exactly one flag is set.
    rs->excludes(rf);

    DemoOptions dm;
    auto *demo = app.add_subcommand("demo", "Run a tour of qxnet on simulated printers and a simulated Wi-Fi");
    demo->add_option("--simulator", dm.simulator, "Path of qxnet-printer-sim (found next to qxnet by default)")
        ->type_name("PATH");
    demo->add_option("--base", dm.base, "Loopback address of the first simulated printer")->capture_default_str();

    CablelessOptions cl;
    auto *cableless = app.add_subcommand("cableless", "Talk to a printer in cableless-setup mode over its setup server");
    // ACTION is a plain string and not a nested subcommand, so all actions share one set of
    // options. The prefix in a help text, such as "setup:", tells the user which action the option
    // belongs to.
    cableless->add_option("ACTION", cl.action, "scan, setup, get, set, mac or cancel")->required();
    cableless->add_option("FIELD=VALUE", cl.assignments,
                          "set: infra=0|1 direct=0|1|2 encrypt=0|1 ssid=S passKey=K (passKey=- reads standard input)");
    cableless->add_option("--address", cl.address,
                          "The setup server, ADDR[:PORT] (default: the CableLessPrinterAddress preference, "
                          "192.168.114.1:443)")->type_name("ADDR[:PORT]");
    cableless->add_flag("--show-secrets", cl.showSecrets, "Show the passKey in clear");
    cableless->add_option("--timeout", cl.timeoutSeconds,
                          "The longest the whole exchange with the setup server may take, in seconds")
        ->capture_default_str()->type_name("SECONDS");
    cableless->add_option("--setup-ssid", cl.setupSSID, "setup: the printer's setup network (default: the one a scan finds)");
    cableless->add_option("--ssid", cl.ssid, "setup: the network to hand over (default: the current one)");
    cableless->add_flag("--password-stdin", cl.passwordStdin, "setup: read that network's password from standard input");
    cableless->add_flag("--no-return-network", cl.noReturn, "setup: stay on the printer's setup network afterwards");
    cableless->add_option("--find-in", cl.findIn, "setup: where to look for the printer afterwards (default: this "
                          "computer's Wi-Fi subnet)")->type_name("ADDR|A-B");
    cableless->add_flag("--add-queue", cl.addQueue, "setup: add a print queue for the printer once it is found");

    QueueOptions qo;
    auto *queue = app.add_subcommand("queue", "CUPS print queues for printers at their network address");
    // One nested command is mandatory, which lets the dispatch conclude "remove" when neither add
    // nor list was parsed.
    queue->require_subcommand(1);
    auto *qadd = queue->add_subcommand("add", "Add a driverless queue for the printer on the CUPS server");
    qadd->add_option("PRINTER", qo.target, "The printer: its address, its serial number, or #N")->required();
    qadd->add_option("--name", qo.name, "The queue's name (default: from the model and serial number)")
        ->type_name("NAME");
    qadd->add_flag("--dry-run", qo.dryRun, "Say what would be added and add nothing");
    auto *qlist = queue->add_subcommand("list", "List the CUPS server's queues");
    auto *qremove = queue->add_subcommand("remove", "Remove a queue from the CUPS server");
    // Shares qo.target with the add command: there it holds a printer, here a queue name. Only one
    // of the two can be parsed in a run, so the action decides how the value is read.
    qremove->add_option("NAME", qo.target, "The queue")->required();

    ApplyOptions fa;
    auto *apply = app.add_subcommand("apply", "Give many printers the settings a file asks for: plan, then apply in parallel");
    apply->add_option("FILE", fa.file, "The fleet file (YAML or JSON); - reads standard input")->required();
    apply->add_flag("--plan", fa.plan, "Show per printer what would change and send nothing");
    apply->add_option("--parallel", fa.parallel, "Printers handled at once (1-256)")->capture_default_str();
    apply->add_flag("--allow-inline-secrets", fa.allowInlineSecrets,
                    "Accept keys written into the file (they stay masked in all output)");
    apply->footer("\nFILE:\n"
                  "  hosts: [192.168.1.20-192.168.1.60]   # probed by unicast; without hosts, the search\n"
                  "  defaults:                             # every printer takes these\n"
                  "    wireless.ssid: HomeNet\n"
                  "    wireless.wpa_psk: {env: HOME_PSK}   # or {file: PATH} (mode 0600), {keychain: SSID}\n"
                  "  printers:                             # optional: only these, by serial, mac, address or model\n"
                  "    - serial: X1234\n"
                  "      settings: {wired.ipmode: MANUAL, wired.ipaddress: 192.168.1.50}\n"
                  "Exit status: 0 every printer as wanted, 1 any failed, 2 a bad file (with its line and column).");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        // The help and version requests are exceptions derived from ParseError, so their handlers
        // must stay ahead of the general one; otherwise `--help` would be reported as a usage
        // error. app.exit prints the text and gives the exit code.
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        // Real parse errors go through emit like other outcomes, not through CLI11's own printing.
        return emit(g, Outcome::usage(std::string(e.what()) + " (see qxnet --help)"));
    }
    if (g.debug) qxnet_set_debug(1);
    // Progress is shown only to a person watching: it is off with --json and when standard error
    // is redirected, as in `qxnet discover 2>log`.
    const bool progress = !g.json && stderrIsTerminal();
    installInterruptHandlers();
    // The runner has already returned when this is called, because its outcome is the argument. An
    // interrupt noted during the run therefore replaces that outcome, even a successful one.
    auto finish = [&](const Outcome &o) { return interrupted() ? emitInterrupted(g) : emit(g, o); };

    d.text = !g.json;
    if (*discover) return finish(runDiscover(d, progress));
    if (*show) return finish(runShow(s, progress));
    if (*set) return finish(runSet(so, progress));
    if (*lan) return finish(runEnableLAN(lanPrinter, lanValue, progress));
    // Any of these flags leads here, so `ap-search P --apply` without --auto gets a usage error
    // and not a plain list that ignores the flag. --busy-wait is left out of the test because the
    // plain search takes it too.
    if (*ap && (apAutoOn || apAuto.apply || apAuto.dryRun || apAuto.enableWireless)) {
        if (!apAutoOn) return emit(g, Outcome::usage("--apply, --dry-run and --enable-wireless go with --auto"));
        apAuto.printer = apPrinter;
        return finish(runAPSearchAuto(apAuto, progress));
    }
    if (*ap) return finish(runAPSearch(apPrinter, progress, apAuto.busyWait));
    if (*wifi) return finish(runWifi(wf, progress));
    if (*reset) {
        if (!resetSettings && !resetFirmware) return emit(g, Outcome::usage("reset needs --settings or --firmware"));
        // One flag is enough to tell the two resets apart: resetFirmware false means the network
        // settings, since at least one flag is set and both together were refused.
        return finish(runReset(resetPrinter, resetFirmware, progress));
    }
    if (*queue) {
        qo.action = *qadd ? "add" : *qlist ? "list" : "remove";
        return finish(runQueue(qo, progress));
    }
    if (*apply) return finish(runApply(fa, progress));
    // Leaves through emitCableless and not through finish, so main does not consult interrupted()
    // for this command.
    if (*cableless) return emitCableless(g, runCableless(cl, progress));
    if (*demo) {
        Outcome o = runDemo(dm, g.json, progress);
        if (interrupted()) return emitInterrupted(g);
        // With --json the outcome is printed as a document whether it succeeded or not; in text
        // mode only a failure is emitted here. Either way the exit code comes from the outcome
        // itself.
        if (g.json) printJson(outcomeJson(o));
        else if (o.exit != kExitOK) emit(g, o);
        return o.exit;
    }
    // Reached only if a subcommand is registered above without a matching branch in the dispatch.
    return kExitUsage;
}
