# help2roff.awk - one --help text of the k5216a tool as manual-page source.
# Variables: cmd (the command, "k5216a scan"), top (1 for the tool itself).
# The help text: description lines, "Usage: ...", then sections ("Options:",
# "Positionals:", "Subcommands:", or a group title ending in ":") whose
# entries are "  NAME" padded to column 30 and the description, or a long
# NAME alone with the description on the next line, indented 30 columns.
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    if (s ~ /^[.']/) s = "\\&" s
    return s
}
function flush_entry() {
    if (name == "") return
    printf ".TP\n.B %s\n%s\n", esc(name), esc(desc)
    name = ""; desc = ""
}
{ lines[NR] = $0 }
END {
    n = NR; i = 1; nd = 0
    while (i <= n && lines[i] !~ /^Usage: /) {
        if (lines[i] != "") text[++nd] = lines[i]
        i++
    }
    usage = substr(lines[i], 8); i++
    if (top) {
        first = text[1]; sub(/^k5216a - /, "", first)
        printf ".SH NAME\nk5216a \\- %s\n.SH SYNOPSIS\n.B %s\n.SH DESCRIPTION\n", esc(first), esc(usage)
        for (d = 2; d <= nd; d++) printf "%s\n", esc(text[d])
    } else {
        for (d = 1; d <= nd; d++) printf "%s\n", esc(text[d])
        printf ".PP\n.B %s\n", esc(usage)
    }
    for (; i <= n; i++) {
        line = lines[i]
        if (line == "") continue
        if (line ~ /^[^ ]/) {
            flush_entry()
            title = line; sub(/:$/, "", title)
            if (top) printf ".SH %s\n", esc(toupper(title))
            else printf ".PP\n.I %s:\n", esc(title)
            continue
        }
        if (line ~ /^  [^ ]/) {
            flush_entry()
            if (i < n && lines[i + 1] ~ /^                              [^ ]/) {
                name = substr(line, 3); sub(/ +$/, "", name)
                desc = substr(lines[i + 1], 31); i++
            } else {
                name = substr(line, 3, 28); sub(/ +$/, "", name)
                desc = substr(line, 31)
            }
        }
    }
    flush_entry()
}
