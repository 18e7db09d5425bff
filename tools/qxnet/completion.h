// SPDX-License-Identifier: Apache-2.0
// Shell completion scripts (bash, zsh) made from the command-line
// definitions, so that they follow every command, option and field.
#pragma once

#include "fields.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qxcli {

struct CompletionSpec {
    struct Option {
        std::vector<std::string> names;  // "--host", "-h"
        std::string help;
        bool takesValue = false;
        bool repeatable = false;
        std::string valueName;  // "ADDR|A-B", "IF", "PATH" ...
    };
    struct Command {
        std::string name;
        std::string help;
        std::vector<Option> options;
        std::vector<Option> positionals;  // in order; the last may repeat
        std::vector<std::string> subcommands;  // "wifi known", "wifi scan" ...
    };
    std::vector<Option> global;
    std::vector<Command> commands;
    std::vector<FieldInfo> fields;  // the fields the FIELD=VALUE arguments of fieldCommand take
    std::string fieldCommand = "set";
};

// The script for "bash" or "zsh"; none for another shell.
std::optional<std::string> completionScript(const std::string &shell, const CompletionSpec &spec);

// What completion needs of a CLI11 application: its options and subcommands, hidden
// ones (group "") left out.
template <class App>
CompletionSpec describeApp(App &app, std::vector<FieldInfo> fields) {
    auto options = [](const App &a, bool positional) {
        std::vector<CompletionSpec::Option> out;
        for (const auto *o : a.get_options()) {
            if (o->nonpositional() == positional || o->get_group().empty()) continue;
            CompletionSpec::Option x;
            for (const auto &n : o->get_lnames()) x.names.push_back("--" + n);
            for (const auto &n : o->get_snames()) x.names.push_back("-" + n);
            if (positional) x.names.push_back(o->get_name());
            x.help = o->get_description();
            x.takesValue = o->get_items_expected_max() != 0;
            x.repeatable = o->get_expected_max() > 1;
            x.valueName = o->get_type_name();
            out.push_back(std::move(x));
        }
        return out;
    };
    const App &top = app;
    CompletionSpec spec;
    spec.global = options(top, false);
    auto visible = [](const App *s) { return !s->get_group().empty(); };
    for (const App *sub : top.get_subcommands(std::function<bool(const App *)>(visible))) {
        std::vector<std::string> nested;
        auto own = options(*sub, false);
        for (const App *n : sub->get_subcommands(std::function<bool(const App *)>(visible))) {
            nested.push_back(n->get_name());
            // The options of "queue add" complete after "queue" too.
            for (auto &o : options(*n, false))
                if (std::none_of(own.begin(), own.end(), [&](const auto &x) { return x.names == o.names; }))
                    own.push_back(std::move(o));
        }
        spec.commands.push_back({sub->get_name(), sub->get_description(), std::move(own), options(*sub, true), nested});
    }
    spec.fields = std::move(fields);
    return spec;
}

}  // namespace qxcli
