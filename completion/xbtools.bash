# Bash completion for xbimport and xbexport.
#
# The options and the code page names come from the program's own --help,
# so that they never differ from what the installed program takes. Database
# names (after -d) come from the server, when the client program can log in
# without asking for a password; otherwise nothing is offered, quietly.

# Prints the options that the program's --help lists, one per line; one
# that takes a value ends with "=".
_xbtools_options() {
  "$1" --help 2>/dev/null |
    sed -n 's/^  \(-[^ ]*\).*/\1/p' |
    sed 's/\[=.*//; s/=.*/=/'
}

# Prints the code page names that the program's --help lists.
_xbtools_codepages() {
  "$1" --help 2>/dev/null | sed -n '/^Code pages of --encoding/,/^$/p' |
    sed 1d | tr ' ' '\n' | sed '/^$/d'
}

# Prints the value of a long connection option given earlier on the line,
# written as --name=value or split at "=" by the shell's word breaks.
_xbtools_option_value() {
  local name=$1 i word
  for ((i = 1; i < ${#COMP_WORDS[@]}; i++)); do
    ((i == COMP_CWORD)) && continue
    word=${COMP_WORDS[i]}
    if [[ $word == "$name="* ]]; then
      printf '%s\n' "${word#*=}"
    elif [[ $word == "$name" && ${COMP_WORDS[i + 1]} == "=" ]] &&
      ((i + 2 < ${#COMP_WORDS[@]} && i + 2 != COMP_CWORD)); then
      printf '%s\n' "${COMP_WORDS[i + 2]}"
    fi
  done | tail -n 1
}

# Prints the databases of the server the command line points at; nothing
# when the client program is missing, the server does not answer in two
# seconds or the account needs a password.
_xbtools_databases() {
  local client host="" i value
  client=$(command -v mariadb || command -v mysql) || return 0
  local args=()
  value=$(_xbtools_option_value --defaults-file)
  if [[ -n $value ]]; then
    args+=("--defaults-file=$value")
  else
    # The programs read no option file unless told: neither does this.
    args+=(--no-defaults)
  fi
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -h) host=${COMP_WORDS[i + 1]} ;;
      -h?*) host=${COMP_WORDS[i]#-h} ;;
    esac
  done
  [[ -n $host ]] && args+=("--host=$host")
  local name
  for name in user port socket ssl-ca ssl-cert ssl-key; do
    value=$(_xbtools_option_value "--$name")
    [[ -n $value ]] && args+=("--$name=$value")
  done
  timeout 3 "$client" "${args[@]}" --connect-timeout=2 --batch \
    --skip-column-names -e 'SHOW DATABASES' </dev/null 2>/dev/null
}

# The completion function of both programs.
_xbtools_complete() {
  local program=${COMP_WORDS[0]}
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # A long option's value: "--name=value" in one word, or split by the
  # shell at "=" into "--name" "=" "value".
  local option="" value="" prefix=""
  if [[ $cur == "=" && $prev == --* ]]; then
    option=$prev
  elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)) &&
    [[ ${COMP_WORDS[COMP_CWORD - 2]} == --* ]]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
    value=$cur
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    value=${cur#*=}
    prefix="$option="
  fi
  if [[ -n $option ]]; then
    local words=""
    case $option in
      --encoding) words=$(_xbtools_codepages "$program") ;;
      --encoding-errors) words="stop replace" ;;
      --use-threads) words="1 2 4 8 16" ;;
      --rejects | --sql | --defaults-file | --socket | --ssl-ca | --ssl-cert | \
        --ssl-key)
        local IFS=$'\n'
        COMPREPLY=($(compgen -f -- "$value"))
        ;;
    esac
    [[ -n $words ]] && COMPREPLY=($(compgen -W "$words" -- "$value"))
    if [[ -n $prefix ]]; then
      COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
    fi
    return 0
  fi

  # A letter's argument in the next word.
  case $prev in
    -d)
      COMPREPLY=($(compgen -W "$(_xbtools_databases)" -- "$cur"))
      return 0
      ;;
    -e)
      local IFS=$'\n'
      COMPREPLY=($(compgen -f -- "$cur"))
      return 0
      ;;
    -h)
      COMPREPLY=($(compgen -A hostname -- "$cur"))
      return 0
      ;;
    -t | -p | -i | -o | -s | -q)
      return 0
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_xbtools_options "$program")" -- "$cur"))
    # An option that takes a value is completed up to its "=".
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] &&
      compopt -o nospace 2>/dev/null
    return 0
  fi

  # The file: the importer's tables, or any name for the exporter's output.
  local IFS=$'\n'
  if [[ ${program##*/} == xbimport ]]; then
    COMPREPLY=($(compgen -f -X '!*.[dD][bB][fF]' -- "$cur")
      $(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  compopt -o filenames 2>/dev/null
  return 0
}

complete -F _xbtools_complete xbimport xbexport
