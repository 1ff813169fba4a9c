#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR under an unusual prefix and checks the tree:
# every file in its place and nothing else, the resources as the build tree has them, the
# desktop entry and AppStream metadata valid and naming what is installed, each manual
# page renders, the manual and the completion cover every command of vuxa-dac-sim, the
# options that vuxa-zp33ctl and vuxa-dac-sim print in their help are those of their manual
# pages and completion, the updater without a display exits as its manual says, and the
# systemd user unit runs the installed simulator. Started as users start them (by name from
# the PATH, in a folder of their own), vuxa-zp33ctl info and update find the installed system
# file, and an update writes its image, never that of a Resources/ folder in the current one.
#   install-tree.sh <cmake> <build folder> <project version> <application id>
set -uo pipefail
cmake="$1"
build="$2"
version="$3"
id="$4"

work="$(mktemp -d /tmp/vuxa-install-tree-XXXXXX)"
service_pid=""
cleanup() {
    [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source=by-name.sh
source "$(dirname "$0")/by-name.sh"
# man reads the pages as an unprivileged user when it runs as root.
chmod 755 "$work"
prefix=/opt/vuxa-tree-test
dest="$work/dest"
root="$dest$prefix"

checks=0
failed=0
check() { # check <description> <command...>
    local what="$1"
    shift
    checks=$((checks + 1))
    if ! "$@"; then
        failed=$((failed + 1))
        echo "FAILED: $what" >&2
    fi
}

if ! DESTDIR="$dest" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log" >&2
    echo "FAILED: cmake --install" >&2
    exit 1
fi

# ---- the tree ----------------------------------------------------------------------------
expected="$work/expected"
{
    echo bin/vuxa-dac-sim
    echo bin/vuxa-zp33-updater
    echo bin/vuxa-zp33ctl
    echo lib/systemd/user/vuxa-dac-sim.service
    echo "share/applications/$id.desktop"
    echo share/bash-completion/completions/vuxa-dac-sim
    echo share/bash-completion/completions/vuxa-zp33ctl
    echo share/doc/vuxa-zp33-updater/changelog.gz
    echo share/doc/vuxa-zp33-updater/copyright
    for size in 16 32 48 64 128 256; do
        echo "share/icons/hicolor/${size}x${size}/apps/$id.png"
    done
    echo share/man/man1/vuxa-dac-sim.1.gz
    echo share/man/man1/vuxa-zp33-updater.1.gz
    echo share/man/man1/vuxa-zp33ctl.1.gz
    echo "share/metainfo/$id.metainfo.xml"
    (cd "$build/bin/Resources" && find . -type f | sed 's|^\./|share/vuxa-zp33-updater/Resources/|')
} | LC_ALL=C sort >"$expected"
(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/installed"
check "the installed files are exactly the expected ones" \
    diff -u "$expected" "$work/installed"
check "nothing is installed outside the prefix" \
    test -z "$(cd "$dest" && find . ! -type d ! -path ".$prefix/*")"
check "the resources are those of the build tree" \
    diff -r "$build/bin/Resources" "$root/share/vuxa-zp33-updater/Resources"
for program in vuxa-zp33-updater vuxa-zp33ctl vuxa-dac-sim; do
    check "$program is executable" test -x "$root/bin/$program"
done

# ---- desktop entry, metadata, icon -------------------------------------------------------
desktop="$root/share/applications/$id.desktop"
metainfo="$root/share/metainfo/$id.metainfo.xml"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$metainfo" >&2
value() { sed -n "s/^$1=//p" "$desktop"; }
check "the entry starts the installed updater" test -x "$root/bin/$(value Exec)"
check "the entry's window class is the updater's title" \
    test "$(value StartupWMClass)" = "VUXA ZP-33 SYSTEM UPDATER v$version"
for size in 16 32 48 64 128 256; do
    icon="$root/share/icons/hicolor/${size}x${size}/apps/$(value Icon).png"
    check "the entry's icon is a ${size}-pixel PNG" \
        grep -q "PNG image data, $size x $size," <(file "$icon")
done
check "the metadata names its id, its entry and its licences" \
    grep -q "<id>$id</id>" "$metainfo"
check "the metadata launches the installed entry" \
    grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"
check "the metadata's licence" grep -q "<project_license>GPL-3.0-or-later<" "$metainfo"
check "the metadata's release is this version" \
    grep -q "<release version=\"$version\"" "$metainfo"

# ---- programs, manual pages, completion --------------------------------------------------
sim="$root/bin/vuxa-dac-sim"
check "vuxa-dac-sim --version" test "$("$sim" --version)" = "vuxa-dac-sim $version"
"$sim" --help >"$work/help"
check "vuxa-dac-sim --help succeeds" test $? -eq 0
for page in vuxa-zp33-updater vuxa-zp33ctl vuxa-dac-sim; do
    file="$root/share/man/man1/$page.1.gz"
    MANWIDTH=100 man --warnings -l "$file" >"$work/$page.txt" 2>"$work/$page.err"
    check "man -l $page renders" test $? -eq 0
    check "man -l $page renders without warnings" test ! -s "$work/$page.err"
    check "man -l $page has a NAME section naming $page" \
        grep -qE "^ +$page - " "$work/$page.txt"
    check "$page's page is of this version" grep -q "$page $version" "$work/$page.txt"
done
cat "$work"/*.err >&2

# The commands of --help: the first word of each command line, and the kinds of fault.
commands="$(sed -nE 's/^  ([a-z][a-z-]*).*/\1/p' "$work/help" | grep -v '^fault$' | sort -u)"
faults="$(sed -nE 's/^  fault ([a-z][a-z-]*).*/\1/p' "$work/help" | sort -u)"
check "--help lists commands" test -n "$commands" -a -n "$faults"
# shellcheck disable=SC1090
source "$root/share/bash-completion/completions/vuxa-dac-sim"
complete_words() { # the completions offered for the last word, after the others
    COMP_WORDS=(vuxa-dac-sim "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vuxa_dac_sim
    printf '%s\n' "${COMPREPLY[@]}"
}
for command in $commands; do
    check "the manual describes '$command'" grep -qE "^ +$command([ ,]|$)" "$work/vuxa-dac-sim.txt"
    check "the completion offers '$command'" grep -qx "$command" <(complete_words "")
done
for fault in $faults; do
    check "the manual describes 'fault $fault'" \
        grep -qE "^ +fault $fault([ ,]|$)" "$work/vuxa-dac-sim.txt"
    check "the completion offers 'fault $fault'" grep -qx "$fault" <(complete_words fault "")
done
check "the completion offers --version" grep -qx -- --version <(complete_words -)

# The command-line updater: its commands, options, JSON fields and exit codes in the manual
# and the completion; the installed program finds the installed system file.
ctl="$root/bin/vuxa-zp33ctl"
check "vuxa-zp33ctl --version" test "$("$ctl" --version)" = "vuxa-zp33ctl $version"
"$ctl" --help >"$work/ctl-help"
check "vuxa-zp33ctl --help succeeds" test $? -eq 0
ctl_commands="$(sed -nE 's/^  ([a-z]+) .*/\1/p' "$work/ctl-help" | sort -u)"
check "vuxa-zp33ctl --help lists commands" test -n "$ctl_commands"
# shellcheck disable=SC1090
source "$root/share/bash-completion/completions/vuxa-zp33ctl"
ctl_complete() { # the completions offered for the last word, after the others
    COMP_WORDS=(vuxa-zp33ctl "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _vuxa_zp33ctl
    printf '%s\n' "${COMPREPLY[@]}"
}
for command in $ctl_commands; do
    check "the manual describes '$command'" grep -qE "^ +$command( |$)" "$work/vuxa-zp33ctl.txt"
    check "the completion offers '$command'" grep -qx "$command" <(ctl_complete "")
done
for field in service_reachable driver_version system_file dacs serial firmware_version \
    firmware_byte state state_code sample_rate signal_type update_available event time changes; do
    check "the manual describes the JSON field $field" grep -qw -- "$field" "$work/vuxa-zp33ctl.txt"
done
for code in 0 1 2 3 4 5; do
    check "the manual describes exit status $code" grep -qE "^ +$code +[A-Z]" "$work/vuxa-zp33ctl.txt"
done

# ---- options: --help, the manual page and the completion name the same ones --------------
# Read from what the programs print, so that a new option is checked as soon as --help names it.
# The options a text names: each word that starts with one or two dashes and a letter.
options_of() {
    grep -oE -- '(^|[][ ,(|=])--?[a-z][a-z0-9-]*' | sed -E 's/^[][ ,(|=]//' | LC_ALL=C sort -u
}
# A help text's lines, each after the scope it belongs to and a tab: "" for the program's
# own options (the usage line, option lines, the help line), else the command ("plug",
# "fault fail") whose line, or whose description below it, names them.
help_scopes() {
    awk '
        /^usage:/ { scope = ""; print "\t" $0; next }
        /^  -/ { scope = ""; print "\t" $0; next }
        /^  [a-z]/ {
            n = split($0, word, /[ ,]+/)
            scope = word[2]
            if (scope == "fault") scope = scope " " word[3]
            if (scope == "help") scope = ""
            print scope "\t" $0
            next
        }
        /^   / && scope != "-" { print scope "\t" $0; next }
        { scope = "-" }
    '
}
# The options a manual page names in its reference sections; its examples may show other
# programs' options.
manual_options() {
    LC_ALL=C MANWIDTH=200 man -l "$1" 2>/dev/null | awk '/^(EXAMPLES|SEE ALSO)/ { exit } { print }' |
        options_of
}
# check_options <program> <completion function> <installed manual> <help file> [<help file of a command>...]
# Each command's help file is named <something>-<command>, its options belong to that command.
check_options() {
    local program="$1" complete="$2" manual="$3" help="$4"
    shift 4
    local scopes="$work/$program-scopes"
    help_scopes <"$help" >"$scopes"
    local extra
    for extra in "$@"; do
        sed "s/^/${extra##*-}\t/" "$extra" >>"$scopes"
    done
    cut -f2- "$scopes" | options_of >"$work/$program-help-options"
    manual_options "$manual" >"$work/$program-manual-options"
    check "$program --help names options" test -s "$work/$program-help-options"
    local option
    while read -r option; do
        check "$program's manual describes $option" grep -qx -- "$option" "$work/$program-manual-options"
    done <"$work/$program-help-options"
    while read -r option; do
        check "$program --help names $option, which its manual describes" \
            grep -qx -- "$option" "$work/$program-help-options"
    done <"$work/$program-manual-options"

    # The completion offers, after a command (or none), the long options that command's
    # help names, and no other.
    local scope
    while IFS= read -r scope; do
        # shellcheck disable=SC2086 # a scope is one or two words
        (cd "$work" && "$complete" $scope -) | LC_ALL=C sort -u >"$work/offered"
        awk -F '\t' -v scope="$scope" '$1 == scope { print $2 }' "$scopes" | options_of |
            grep -E -- '^--' >"$work/named" || true
        while read -r option; do
            check "$program's completion offers $option${scope:+ after $scope}" \
                grep -qx -- "$option" "$work/offered"
        done <"$work/named"
        while read -r option; do
            check "$program's help${scope:+ of $scope} names $option, which the completion offers there" \
                grep -qx -- "$option" "$work/named"
        done < <(grep -E -- '^-' "$work/offered")
    done < <(cut -f1 "$scopes" | LC_ALL=C sort -u)
}
for command in $ctl_commands; do
    [ "$command" = help ] || "$ctl" "$command" --help >"$work/ctl-help-$command"
done
# shellcheck disable=SC2046 # one file per command
check_options vuxa-zp33ctl ctl_complete "$root/share/man/man1/vuxa-zp33ctl.1.gz" "$work/ctl-help" \
    $(ls "$work"/ctl-help-*)
check_options vuxa-dac-sim complete_words "$root/share/man/man1/vuxa-dac-sim.1.gz" "$work/help"

# The updater without a display: one line, and the status its manual gives for it.
env -u DISPLAY "$root/bin/vuxa-zp33-updater" >/dev/null 2>"$work/updater-errors"
status=$?
check "the updater without DISPLAY exits 1" test "$status" -eq 1
check "the updater's manual gives exit status 1 for no display" \
    grep -qE "^ +1 +No display" "$work/vuxa-zp33-updater.txt"
check "the updater without DISPLAY says so in one line" \
    test "$(grep -c 'DISPLAY is not set' "$work/updater-errors")" -eq 1 -a "$(wc -l <"$work/updater-errors")" -eq 1

mkdir -m 700 "$work/ctl-run" # a runtime folder of its own, where no service runs
XDG_RUNTIME_DIR="$work/ctl-run" "$ctl" info --json >"$work/ctl-info" 2>/dev/null
check "vuxa-zp33ctl info without a service exits 3" test $? -eq 3
check "the installed vuxa-zp33ctl finds the installed system file" \
    grep -qF "\"path\":\"$root/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb\",\"version\":\"$version\",\"exists\":true" "$work/ctl-info"

# ---- systemd user unit -------------------------------------------------------------------
unit="$root/lib/systemd/user/vuxa-dac-sim.service"
check "the unit serves with the installed simulator" \
    grep -qx "ExecStart=$prefix/bin/vuxa-dac-sim serve --daemon" "$unit"
check "the unit plugs a DAC in once it serves" \
    grep -qx "ExecStartPost=$prefix/bin/vuxa-dac-sim plug" "$unit"
check "the unit holds no unfilled placeholder" test -z "$(grep '@' "$unit")"
if command -v systemd-analyze >/dev/null; then
    # Verified as if installed: the program paths pointed into DESTDIR.
    mkdir -m 700 "$work/run" "$work/unit"
    sed "s|=$prefix/|=$root/|" "$unit" >"$work/unit/vuxa-dac-sim.service"
    XDG_RUNTIME_DIR="$work/run" systemd-analyze verify --user --man=no \
        "$work/unit/vuxa-dac-sim.service" >"$work/verify.log" 2>&1
    check "systemd-analyze verify accepts the unit" test $? -eq 0 -a ! -s "$work/verify.log"
    cat "$work/verify.log" >&2
fi

# ---- started by name from the PATH, in a folder of the user's own ------------------------
# The folder holds a valid system file of another image in Resources/, where a program that
# looked beside its bare argv[0] would find it. The programs run with a runtime folder, a
# simulator service and a journal of their own, and without a system bus (an update asks it
# for its sleep lock).
here="$work/home"
mkdir -p "$here" "$work/name-state"
mkdir -m 700 "$work/name-run"
shipped="$root/share/vuxa-zp33-updater/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb"
plant_system_file "$shipped" "$here"
planted="$here/Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb"
file_state "$planted" >"$work/planted-before"
by_name() { # by_name <program> <argument...>
    (cd "$here" && PATH="$root/bin:$PATH" XDG_RUNTIME_DIR="$work/name-run" \
        XDG_STATE_HOME="$work/name-state" DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null/no-bus "$@")
}
check "by name, vuxa-zp33ctl is the installed one" \
    test "$(by_name sh -c 'command -v vuxa-zp33ctl')" = "$ctl"
check "the current folder is not the build's" test "$(by_name pwd)" != "$build/bin"

by_name vuxa-zp33ctl info --json >"$work/name-info" 2>/dev/null
check "by name, info without a service exits 3" test $? -eq 3
check "by name, info finds the installed system file" \
    grep -qF "\"system_file\":{\"path\":\"$shipped\",\"version\":\"$version\",\"exists\":true}" \
    "$work/name-info"

out="$(by_name vuxa-dac-sim serve --daemon)"
check "by name, the simulator serves in the private runtime folder" \
    grep -q "^serving at $work/name-run/" <<<"$out"
service_pid="$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' <<<"$out")"
by_name vuxa-dac-sim plug >/dev/null
by_name vuxa-zp33ctl info >"$work/name-info-text" 2>&1
check "by name, info with a DAC exits 0" test $? -eq 0
check "by name, info shows the installed system file" \
    test "$(sed -n 's/^System file: *//p' "$work/name-info-text")" = "$version, $shipped"

# The planted file is one the updater takes when it is named: only its place keeps it out.
by_name vuxa-zp33ctl update --json --dry-run --file Resources/VUXA_ZP33_SYSTEM_1_0_5.vsb \
    >"$work/name-dry-run" 2>/dev/null
check "the planted system file is a valid one" grep -q '"outcome":"would-update"' "$work/name-dry-run"
check "the planted image differs from the shipped one in every byte it may" \
    test "$(paste -d ' ' <(payload_bytes "$shipped") <(payload_bytes "$planted") |
        awk '$1 == $2' | wc -l)" -eq 1

by_name vuxa-dac-sim transcript "$work/name-transcript.jsonl" >/dev/null
by_name vuxa-zp33ctl update --yes --json >"$work/name-update" 2>"$work/name-update-errors"
status=$?
check "by name, update exits 0" test "$status" -eq 0
[ "$status" -eq 0 ] || cat "$work/name-update-errors" >&2
shipped_sha256="$(sha256sum <"$shipped" | cut -d ' ' -f 1)"
check "by name, update writes the installed system file" \
    grep -qF "\"file\":\"$shipped\",\"file_version\":\"$version\",\"file_sha256\":\"$shipped_sha256\",\"outcome\":\"updated\"" \
    "$work/name-update"
by_name vuxa-dac-sim transcript off >/dev/null
check "the DAC received the shipped image, every byte of it" \
    cmp -s <(written_bytes "$work/name-transcript.jsonl") <(payload_bytes "$shipped")
journal="$work/name-state/vuxa-zp33-updater/updates.jsonl"
check "the journal names the shipped file" \
    grep -qF "\"path\":\"$shipped\"" "$journal"
check "the journal holds the shipped file's SHA-256" \
    grep -qF "\"sha256\":\"$shipped_sha256\"" "$journal"
check "the planted system file is untouched" diff "$work/planted-before" <(file_state "$planted")
by_name vuxa-dac-sim stop >/dev/null
check "by name, the simulator stops" test $? -eq 0
service_pid=""

echo "install tree: $checks checks, $failed failed"
[ "$failed" -eq 0 ]
