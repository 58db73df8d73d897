# shellcheck shell=bash
# split_blocks DOC DIR: writes each command block of DOC (fenced ```sh) into DIR as
# NAME.LINE.sh, NAME the document's and LINE its first line's; a block fenced ```text or ```xml
# is not run. Any other fence (```console, ```bash, a bare one, ~~~sh, one indented by up to
# three spaces...) is refused: one line a block on standard output and status 1, as a block a
# reader would take for a command must run here.
split_blocks() {
  awk -v dir="$2" -v name="$(basename "$1" .md)" '
    # A fence opens where a reader sees one: three backticks or tildes, indented up to three spaces.
    !open && /^ ? ? ?(```|~~~)/ {
      open = 1; file = ""; line = $0; sub(/^ */, "", line); marker = substr(line, 1, 3)
      fence = substr(line, 4)
      if (line != $0 || marker != "```" || fence ~ /^`/) {
        printf "%s.md line %d: a block fenced \"%s\" is neither run nor shown: fence it with ``` at the start of the line\n", name, NR, $0
        refused = 1
      } else if (fence == "sh") file = sprintf("%s/%s.%04d.sh", dir, name, NR + 1)
      else if (fence != "text" && fence != "xml") {
        printf "%s.md line %d: a block fenced \"```%s\" is neither run (sh) nor shown (text, xml)\n", name, NR, fence
        refused = 1
      }
      next
    }
    open && marker == "```" && /^ ? ? ?```+ *$/ { open = 0; file = ""; next }
    open && marker == "~~~" && /^ ? ? ?~~~+ *$/ { open = 0; file = ""; next }
    file != "" { print > file }
    END { exit refused }' "$1"
}
