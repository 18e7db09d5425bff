// SPDX-License-Identifier: Apache-2.0
#include "completion.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace qxcli {

namespace {

using Option = CompletionSpec::Option;

// The values a field takes, as words: its keywords, or on/off for a flag.
std::string valuesOf(const FieldInfo &f) {
    // A flag answers with the fixed pair, whatever keywords it has. Other fields join their
    // keywords with spaces, and a field without keywords gives an empty string, which
    // fieldsByValues takes as nothing to offer.
    if (f.kind == "flag") return "on off";
    std::string out;
    for (const auto &k : f.keywords) out += (out.empty() ? "" : " ") + k;
    return out;
}

// Fields grouped by the words they accept (one case branch per group).
std::map<std::string, std::vector<std::string>> fieldsByValues(const CompletionSpec &spec) {
    // The key is the exact text the scripts offer, so fields with equal words share one branch:
    // two flags a and b become `a|b) echo 'on off'` in bash. Read-only fields are left out because
    // the scripts only complete values to be assigned. The map sorts the branches by that text,
    // while names inside a group keep the order of the spec.
    std::map<std::string, std::vector<std::string>> groups;
    for (const auto &f : spec.fields) {
        std::string v = valuesOf(f);
        if (!f.readOnly && !v.empty()) groups[v].push_back(f.name);
    }
    return groups;
}

std::string join(const std::vector<std::string> &words, const std::string &sep) {
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : sep) + w;
    return out;
}

// Takes every spelling of the options on one side of the takesValue divide. The bash script calls
// it once for each side and puts the two lists together, flags first.
std::vector<std::string> namesOf(const std::vector<Option> &options, bool withValue) {
    std::vector<std::string> out;
    for (const auto &o : options)
        if (o.takesValue == withValue) out.insert(out.end(), o.names.begin(), o.names.end());
    return out;
}

// Only the first name is looked at; describeApp gives a positional its display name there, such as
// FIELD=VALUE. A positional without names is not an assignment.
bool isAssignment(const Option &positional) {
    return !positional.names.empty() && positional.names[0].find('=') != std::string::npos;
}

// One matching spelling is enough to rule out the whole option, so a short form beside --help goes
// with it.
bool isHelpOrVersion(const Option &o) {
    for (const auto &n : o.names)
        if (n == "--help" || n == "--version") return true;
    return false;
}

// ---- bash ----

std::string bash(const CompletionSpec &spec) {
    std::ostringstream s;
    std::vector<std::string> commands, settable;
    for (const auto &c : spec.commands) commands.push_back(c.name);
    // The trailing '=' is part of the offered word. With `compopt -o nospace` further down, the
    // cursor stays right behind it, ready for the value.
    for (const auto &f : spec.fields)
        if (!f.readOnly) settable.push_back(f.name + "=");

    // This case has no default branch: for a field without known words it prints nothing, and
    // compgen then has no words to offer.
    s << "# bash completion for qxnet; made by `qxnet --completion bash`.\n\n"
      << "_qxnet_values() {\n    case $1 in\n";
    for (const auto &[values, fields] : fieldsByValues(spec))
        s << "    " << join(fields, "|") << ") echo '" << values << "' ;;\n";
    s << "    esac\n}\n\n"
      << "_qxnet_value_of() {\n    case $1 in\n";
    // Options that take a value: what to offer for it.
    std::map<std::string, std::vector<std::string>> byKind;
    // Sorts options by what their value is. Kind "none" still needs its branch: it returns
    // success, which tells the script that the next word is a value even though nothing can be
    // offered for it. A name shared by several commands is listed once per kind. Should it have
    // two kinds, the first branch wins, in the map's order file, interface, none.
    auto addValueOptions = [&](const std::vector<Option> &options) {
        for (const auto &o : options) {
            if (!o.takesValue) continue;
            std::string kind = o.valueName == "IF" ? "interface" : o.valueName == "PATH" ? "file" : "none";
            for (const auto &n : o.names) {
                auto &v = byKind[kind];
                if (std::find(v.begin(), v.end(), n) == v.end()) v.push_back(n);
            }
        }
    };
    addValueOptions(spec.global);
    for (const auto &c : spec.commands) addValueOptions(c.options);
    for (const auto &[kind, names] : byKind) s << "    " << join(names, "|") << ") echo " << kind << " ;;\n";
    // The failing default is how the script tells flags and unknown options from options that
    // consume the next word.
    s << "    *) return 1 ;;\n    esac\n}\n\n";

    // The loop finds the command and counts its arguments, stepping over option values. For `qxnet
    // --host X show P` with the cursor on the next word, --host skips X, show becomes cmd and P
    // makes args 1. A lone '=' skips the word behind it, so a split FIELD = VALUE counts as one
    // argument. An option value under the cursor is settled first, before the command is
    // considered, and returns even when it has nothing to offer.
    s << "_qxnet() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=\n"
         "    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
         "    COMPREPLY=()\n"
         "    # The command and the number of arguments before the current word.\n"
         "    local i word cmd= args=0\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        word=${COMP_WORDS[i]}\n"
         "        case $word in\n"
         "        -*) _qxnet_value_of \"$word\" >/dev/null && ((i++)) ;;\n"
         "        =) ((i++)) ;;\n"
         "        *) if [[ -z $cmd ]]; then cmd=$word; else ((args++)); fi ;;\n"
         "        esac\n"
         "    done\n"
         "    local kind\n"
         "    if [[ $prev == -* ]] && kind=$(_qxnet_value_of \"$prev\"); then\n"
         "        case $kind in\n"
         "        interface) COMPREPLY=($(compgen -W \"$(ls /sys/class/net 2>/dev/null)\" -- \"$cur\")) ;;\n"
         "        file) COMPREPLY=($(compgen -f -- \"$cur\")) ;;\n"
         "        esac\n"
         "        return 0\n"
         "    fi\n"
         "    if [[ -z $cmd ]]; then\n"
         "        if [[ $cur == -* ]]; then\n"
         "            COMPREPLY=($(compgen -W '"
      << join(namesOf(spec.global, false), " ") << " " << join(namesOf(spec.global, true), " ")
      << "' -- \"$cur\"))\n"
         "        else\n"
         "            COMPREPLY=($(compgen -W '"
      << join(commands, " ")
      << "' -- \"$cur\"))\n"
         "        fi\n"
         "        return 0\n"
         "    fi\n"
         "    local options=\n"
         "    case $cmd in\n";
    // Global flags also stand after the command (all but help and version).
    std::vector<std::string> afterCommand;
    for (const auto &o : spec.global)
        if (!o.takesValue && !isHelpOrVersion(o)) afterCommand.insert(afterCommand.end(), o.names.begin(), o.names.end());
    // A command without options of its own still gets a branch, since the global flags are valid
    // after it.
    for (const auto &c : spec.commands) {
        std::vector<std::string> names = namesOf(c.options, false), valued = namesOf(c.options, true);
        names.insert(names.end(), valued.begin(), valued.end());
        s << "    " << c.name << ") options='" << join(names, " ") << " " << join(afterCommand, " ") << "' ;;\n";
    }
    s << "    esac\n"
         "    if [[ $cur == -* ]]; then\n"
         "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
         "        return 0\n"
         "    fi\n";
    // Subcommands of a command, as its first argument.
    std::vector<std::string> nesting;
    for (const auto &c : spec.commands)
        if (!c.subcommands.empty()) nesting.push_back(c.name);
    if (!nesting.empty()) {
        s << "    case $cmd in\n";
        // `args == 0` limits the offer to the word right after the command: `wifi s` can become
        // `wifi scan`, but a later argument is not completed from this list.
        for (const auto &c : spec.commands)
            if (!c.subcommands.empty())
                s << "    " << c.name << ") ((args == 0)) && COMPREPLY=($(compgen -W '" << join(c.subcommands, " ")
                  << "' -- \"$cur\")) ;;\n";
        s << "    esac\n";
    }
    // The command whose arguments after the printer are FIELD=VALUE.
    std::vector<std::string> assigning;
    // At least two positionals are required because the script offers field names only once args
    // is 1, that is, after the printer.
    for (const auto &c : spec.commands)
        if (c.name == spec.fieldCommand && !c.positionals.empty() && isAssignment(c.positionals.back()) &&
            c.positionals.size() >= 2)
            assigning.push_back(c.name);
    if (!assigning.empty()) {
        // Traced for mode=in: split at '=', the words are mode, = and in, so prev is '=' and the
        // field stands two words back. With the cursor right on the '=', the field is prev and cur
        // is emptied so that every value matches. Unsplit, cur is cut at its first '=', and -P
        // puts `mode=` back because the reply replaces the whole word.
        s << "    case $cmd in\n"
             "    "
          << join(assigning, "|")
          << ")\n"
             "        # FIELD=VALUE: '=' may split the word (COMP_WORDBREAKS).\n"
             "        local field=\n"
             "        if [[ $cur == = ]]; then field=$prev cur=\n"
             "        elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then field=${COMP_WORDS[COMP_CWORD - 2]}\n"
             "        fi\n"
             "        if [[ -n $field ]]; then\n"
             "            COMPREPLY=($(compgen -W \"$(_qxnet_values \"$field\")\" -- \"$cur\"))\n"
             "        elif [[ $cur == *=* ]]; then\n"
             "            local value=${cur#*=}\n"
             "            field=${cur%%=*}\n"
             "            COMPREPLY=($(compgen -P \"$field=\" -W \"$(_qxnet_values \"$field\")\" -- \"$value\"))\n"
             "        elif ((args >= 1)); then\n"
             "            COMPREPLY=($(compgen -W '"
          << join(settable, " ")
          << "' -- \"$cur\"))\n"
             "            compopt -o nospace 2>/dev/null\n"
             "        fi\n"
             "        ;;\n"
             "    esac\n";
    }
    s << "    return 0\n"
         "}\n"
         "complete -F _qxnet qxnet\n";
    return s.str();
}

// ---- zsh ----

// Text inside a single-quoted zsh word.
std::string zq(const std::string &text) {
    // A single-quoted word cannot hold a quote, so the quoting is closed, an escaped quote added
    // and the quoting reopened: it's becomes it'\''s. The caller writes the outer quotes.
    std::string out;
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out;
}

// An _arguments description: brackets and colons escaped.
std::string zdesc(const std::string &text) {
    // The zq step must come last. Its own backslashes belong to the shell quoting and would be
    // doubled here if it ran first, which would break the quoted word.
    std::string out;
    for (char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
        out += c;
    }
    return zq(out);
}

// Writes one spec per spelling, such as `'*--config=[help]:PATH:_files' \` for a repeatable file
// option. The '=' lets a long option take its value in the same word or the next. A blank action
// says that a value is due without offering matches. Each line ends in a continuation, so the
// caller must follow it with more of the same command.
std::string zshOptionSpecs(const std::vector<Option> &options, const std::string &indent) {
    std::string out;
    for (const auto &o : options) {
        std::string action = o.valueName == "IF" ? "_net_interfaces" : o.valueName == "PATH" ? "_files" : " ";
        for (const auto &n : o.names) {
            std::string spec = (o.repeatable ? "*" : "") + n;
            if (o.takesValue) spec += (n.starts_with("--") ? "=" : "");
            spec += "[" + zdesc(o.help) + "]";
            if (o.takesValue) spec += ":" + zdesc(o.valueName.empty() ? "value" : o.valueName) + ":" + action;
            out += indent + "'" + spec + "' \\\n";
        }
    }
    return out;
}

std::string zsh(const CompletionSpec &spec) {
    std::ostringstream s;
    s << "#compdef qxnet\n# zsh completion for qxnet; made by `qxnet --completion zsh`.\n\n"
      << "_qxnet_assignment() {\n"
         "    local -a fields\n"
         "    fields=(";
    std::vector<std::string> settable;
    for (const auto &f : spec.fields)
        if (!f.readOnly) settable.push_back(f.name);
    // `compset -P` moves everything up to the '=' into IPREFIX, so the field name is read back
    // from there and only the value is matched.
    s << join(settable, " ") << ")\n"
      << "    if compset -P '*='; then\n"
         "        local -a values\n"
         "        case ${IPREFIX%=} in\n";
    for (const auto &[values, fields] : fieldsByValues(spec))
        s << "        " << join(fields, "|") << ") values=(" << values << ") ;;\n";
    s << "        esac\n"
         "        _describe -t values 'value' values\n"
         "    else\n"
         "        compadd -S '=' -- $fields\n"
         "    fi\n"
         "}\n\n"
      << "_qxnet() {\n"
         "    local curcontext=$curcontext state state_descr line ret=1\n"
         "    typeset -A opt_args\n"
         "    local -a commands\n"
         "    commands=(\n";
    // _describe ends the name at the first colon, so colons in the help text need no escape here,
    // unlike in zdesc.
    for (const auto &c : spec.commands) s << "        '" << zq(c.name) << ":" << zq(c.help) << "'\n";
    // _arguments only sets the state; the case below acts on it. The double colon in `*::argument`
    // narrows the words to the normal arguments, so global options typed before the command do not
    // shift the positions its own _arguments call counts.
    s << "    )\n"
         "    _arguments -C \\\n"
      << zshOptionSpecs(spec.global, "        ")
      << "        '1:command:->command' \\\n"
         "        '*::argument:->argument' && return 0\n"
         "    case $state in\n"
         "    command) _describe -t commands 'qxnet command' commands && ret=0 ;;\n"
         "    argument)\n"
         "        curcontext=${curcontext%:*:*}:qxnet-$line[1]:\n"
         "        case $line[1] in\n";
    // The same choice as in bash, kept as whole options because zsh also shows their help.
    std::vector<Option> afterCommand;
    for (const auto &o : spec.global)
        if (!o.takesValue && !isHelpOrVersion(o)) afterCommand.push_back(o);
    for (const auto &c : spec.commands) {
        s << "        " << c.name << ")\n            _arguments \\\n"
          << zshOptionSpecs(c.options, "                ") << zshOptionSpecs(afterCommand, "                ");
        // Positions count from 1 and a subcommand list takes the first, moving the positionals on
        // by one. A repeatable positional becomes '*' and uses no number: a printer and repeated
        // assignments give `1:` and `*:`.
        int n = 1;
        if (!c.subcommands.empty())
            s << "                '" << n++ << ":command:(" << zq(join(c.subcommands, " ")) << ")' \\\n";
        for (const auto &p : c.positionals) {
            std::string name = p.names.empty() ? "argument" : p.names[0];
            std::string action = isAssignment(p) && c.name == spec.fieldCommand ? "_qxnet_assignment" : " ";
            std::string pos = p.repeatable ? "*" : std::to_string(n++);
            s << "                '" << pos << ":" << zdesc(name) << ":" << action << "' \\\n";
        }
        // Ends the run of continued lines, and reports success only if the command's _arguments
        // call found something.
        s << "                && ret=0 ;;\n";
    }
    s << "        esac ;;\n"
         "    esac\n"
         "    return ret\n"
         "}\n\n"
         "_qxnet \"$@\"\n";
    return s.str();
}

}  // namespace

std::optional<std::string> completionScript(const std::string &shell, const CompletionSpec &spec) {
    // The match is exact and case-sensitive; the caller has to handle the empty result for other
    // names.
    if (shell == "bash") return bash(spec);
    if (shell == "zsh") return zsh(spec);
    return std::nullopt;
}

}  // namespace qxcli
