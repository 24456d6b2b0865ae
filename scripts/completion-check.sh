#!/usr/bin/env bash
# What vrxload's bash completion offers for each kind of word, in a folder of
# known files: option values (ports, .INI files, .scr scripts, slot files),
# and folders to go on in, which bash ends with "/" when the completion asks
# for file names (-o filenames).
#   scripts/completion-check.sh [COMPLETION_FILE]   default packaging/vrxload.bash-completion
set -uo pipefail
completion=$(readlink -f "${1:-$(dirname "$0")/../packaging/vrxload.bash-completion}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir boards "my dir"
touch my.INI other.ini notes.txt boot.scr "my dir/x.bin"

complete() { :; }  # the file registers itself; nothing to register here
# Outside a real completion compopt refuses to run: note what was asked instead.
compopt() { asked+=" ${1-} ${2-}"; }
# shellcheck source=/dev/null
source "$completion"

failed=0
# check "WORDS" "EXPECTED (sorted, one per line, | between)" [OPTION_ASKED]
check() {
  local line=$1 expected=$2 option=${3:-}
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  asked=""
  _vrxload
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd'|')
  if [ "$got" != "$expected" ]; then
    echo "completion-check: FAILED '$line': got '$got', want '$expected'"
    failed=1
  elif [ -n "$option" ] && [[ $asked != *"$option"* ]]; then
    echo "completion-check: FAILED '$line': compopt $option was not asked ('$asked')"
    failed=1
  else
    echo "completion-check: ok '$line'"
  fi
}

check "vrxload --ini " "boards|my dir|my.INI|other.ini" "-o filenames"
check "vrxload --ini my" "my dir|my.INI" "-o filenames"
check "vrxload script " "boards|boot.scr|my dir" "-o filenames"
check "vrxload --trace no" "notes.txt" "-o filenames"
check "vrxload --slot 1=bo" "1=boards/|1=boot.scr" "-o nospace"
check "vrxload --slot 2=my" "2=my dir/|2=my.INI" "-o nospace"
check "vrxload --slot " "0=|1=|2=|3=|4=|5=|6=" "-o nospace"
check "vrxload --port CO" "COM1|COM2|COM3|COM4|COM5|COM6|COM7|COM8"
check "vrxload -p CO" "COM1|COM2|COM3|COM4|COM5|COM6|COM7|COM8"
check "vrxload -w 3" "30"
check "vrxload --un" "--untick"
check "vrxload --fa" "--failed-rack"
check "vrxload --failed-rack no" "notes.txt" "-o filenames"
check "vrxload pr" "primary"
check "vrxload flash --e" "--erase"
exit $failed
