# zsh -f zsh_complete.zsh COMPLETION_DIR LINE
# The words an interactive zsh offers for LINE<TAB>, with _qxnet from
# COMPLETION_DIR: one line per compadd call.
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PROMPT='' RPROMPT=''; fpath=($1 \$fpath); autoload -Uz compinit; compinit -u -D; bindkey '^I' complete-word"
zpty -w z "zstyle ':completion:*' insert-tab false"
zpty -w z 'compadd() { if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then builtin compadd "$@"; return; fi; local -a hits; builtin compadd -A hits "$@"; print -r -- "HIT ${(j: :)hits}"; builtin compadd "$@" }'
zpty -w z "print READY"
while zpty -r z line; do [[ $line == READY* ]] && break; done
zpty -w -n z "$2"$'\t'
zpty -w z $'\C-u print DONE'
while zpty -r z line; do
    [[ $line == *DONE* && $line != *print* ]] && break
    line=${line//[$'\r\n']/}
    [[ $line == *HIT\ * ]] && print -r -- "${line##*HIT }"
done
zpty -d z
