# shellcheck shell=bash
# Sourced by the install tests that run the installed programs as users start them: by name
# from the PATH, in a folder of their own that holds a Resources/ folder of someone else's
# making, where a program that looked beside its bare argv[0] would find it.

# plant_system_file <system file> <folder>: a system file of the same name in
# <folder>/Resources/, valid and of the same version, with another image: every byte of the
# payload (after the 256-byte header) one higher but the last, the version byte.
plant_system_file() {
    mkdir -p "$2/Resources"
    perl -0777 -pe 'substr($_, 256, -1) =~ tr/\x00-\xff/\x01-\xff\x00/' "$1" \
        >"$2/Resources/$(basename "$1")"
}

# payload_bytes <system file>: the image's bytes, one a line, as decimal numbers.
payload_bytes() {
    od -An -v -tu1 -j256 "$1" | tr -s ' ' '\n' | sed '/^$/d'
}

# written_bytes <transcript>: the image bytes that the DAC accepted, one a line, in order.
# Each of the 4,096 blocks is 11 data messages: frame start, block number, 8 image bytes,
# checksum; the closing bytes follow.
written_bytes() {
    sed -n 's/.*"selector":29,"type":401,"byte":\([0-9]*\),"status":0,.*/\1/p' "$1" |
        awk 'NR <= 4096 * 11 && (NR - 1) % 11 >= 2 && (NR - 1) % 11 <= 9'
}

# file_state <file>: its size, modification time and SHA-256, to tell that nothing changed it.
file_state() {
    stat -c '%s %Y' "$1" && sha256sum <"$1"
}
