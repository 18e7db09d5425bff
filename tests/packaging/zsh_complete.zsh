# zsh -f zsh_complete.zsh COMPLETION_DIR LINE
# The words an interactive zsh offers for LINE<TAB>, with _qxnet from
# COMPLETION_DIR: one line per compadd call. The line is cleared only once
# the completion has ended (the key runs it, then prints a mark), so that a
# slow machine does not meet the next input half-way.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT='' RPROMPT=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z "zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; print -r -- "HIT ${(j: :)hits}"; builtin compadd "$@" }'
zpty -w z '_qx_tab() { zle complete-word; print -r -- "COMPLETION""-ENDED" }; zle -N _qx_tab; bindkey "^I" _qx_tab'
zpty -w z "print READY"
while zpty -r z line; do [[ $line == READY* ]] && break; done
zpty -w -n z "$2"$'\t'
while zpty -r z line; do
    line=${line//[$'\r\n']/}
    [[ $line == *COMPLETION-ENDED* ]] && break
    [[ $line == *HIT\ * ]] && print -r -- "${line##*HIT }"
done
zpty -w z $'\C-u print DONE'
while zpty -r z line; do
    [[ $line == *DONE* && $line != *print* ]] && break
done
zpty -d z
