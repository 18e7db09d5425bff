#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Turns one of the Markdown guides in docs/ into a man page (roff, tbl).

The subset the guides use: "#", "##" and "###" headings, paragraphs,
fenced code blocks, "- " lists, pipe tables, `code`, **bold** and links.
The first code block is the SYNOPSIS; text before the first "##" heading
is the DESCRIPTION; a "##" heading that starts with a lower-case word (a
command: "ap-search", "cableless setup") becomes a subsection of COMMANDS.
"""

import argparse
import re
import sys

COMMAND_HEADING = re.compile(r"^[a-z][a-z0-9-]*( \S.*)?$")


def escape(text, code=False):
    """Roff-escapes plain text; in code also every hyphen."""
    out = []
    for ch in text:
        if ch == "\\":
            out.append("\\e")
        elif ch == "-" and code:
            out.append("\\-")
        elif ord(ch) > 126:
            out.append("\\[u%04X]" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def inline(text):
    """Inline Markdown to roff: `code`, **bold**, [text](link)."""
    parts = text.split("`")
    out = []
    for i, part in enumerate(parts):
        if i % 2:
            out.append("\\fB" + escape(part, code=True) + "\\fR")
            continue
        part = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", part)
        pieces = part.split("**")
        for j, piece in enumerate(pieces):
            e = escape(piece)
            out.append("\\fB" + e + "\\fR" if j % 2 else e)
    return "".join(out)


def line_safe(text):
    """A roff text line: no request or control character at its start."""
    return "\\&" + text if text.startswith((".", "'")) else text


def split_row(row):
    """The cells of a table row; "|" inside `code` or escaped as "\\|" stays."""
    cells, cell, code, i = [], "", False, 0
    row = row.strip()
    while i < len(row):
        ch = row[i]
        if ch == "\\" and i + 1 < len(row) and row[i + 1] == "|":
            cell += "|"
            i += 2
            continue
        if ch == "`":
            code = not code
        if ch == "|" and not code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += ch
        i += 1
    cells.append(cell.strip())
    return cells[1:-1] if len(cells) > 1 and not cells[0] and not cells[-1] else cells


def table(rows):
    cells = [split_row(r) for r in rows]
    header, body = cells[0], [r for r in cells[2:]]
    n = len(header)
    out = [".TS", "tab(\t);", " ".join(["lB"] * n), " ".join(["l"] * (n - 1) + ["lx"]) + "."]

    def cell(text):
        t = inline(text)
        # Text blocks let long cells wrap; a single word cannot wrap anyway.
        return "T{\n" + line_safe(t) + "\nT}" if len(text) > 24 and " " in text.strip() else line_safe(t)

    out.append("\t".join(cell(c) for c in header))
    out.append("_")
    for r in body:
        r = (r + [""] * n)[:n]
        out.append("\t".join(cell(c) for c in r))
    out.append(".TE")
    return out


def convert(lines, name, section, summary, source, date, version, see_also):
    out = [
        "'\\\" t",
        '.\\" Made from %s at build time; edit that file, not this one.' % source,
        '.TH "%s" "%s" "%s" "%s" "User Commands"' % (name.upper(), section, date, version),
        ".\\\" Ragged right, no hyphenation: the pages are full of names and values.",
        ".ad l",
        ".nh",
        ".SH NAME",
        "%s \\- %s" % (escape(name, code=True), escape(summary)),
    ]
    body = []
    synopsis = None
    in_commands = False
    i = 0
    para = []

    def flush():
        if para:
            body.append(".PP")
            body.extend(line_safe(inline(p)) for p in para)
            para.clear()

    while i < len(lines):
        line = lines[i].rstrip("\n")
        if line.startswith("```"):
            flush()
            block = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i].rstrip("\n"))
                i += 1
            i += 1
            roff = [line_safe(escape(b, code=True)) for b in block]
            if synopsis is None:
                synopsis = roff
            else:
                body.extend([".PP", ".RS 4", ".nf"] + roff + [".fi", ".RE"])
            continue
        if line.startswith("|"):
            flush()
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                rows.append(lines[i].rstrip("\n"))
                i += 1
            body.extend(table(rows))
            continue
        m = re.match(r"^(#+)\s+(.*)$", line)
        if m:
            flush()
            level, title = len(m.group(1)), m.group(2).strip()
            if level == 1:
                pass
            elif level == 2 and COMMAND_HEADING.match(title):
                if not in_commands:
                    body.append(".SH COMMANDS")
                    in_commands = True
                body.append('.SS "%s"' % escape(title, code=True))
            elif level == 2:
                in_commands = False
                body.append('.SH "%s"' % escape(title.upper()))
            else:
                body.extend([".PP", "\\fB" + inline(title) + "\\fR"])
            i += 1
            continue
        if line.startswith("- "):
            flush()
            item = [line[2:]]
            i += 1
            while i < len(lines) and lines[i].startswith("  ") and lines[i].strip():
                item.append(lines[i].strip())
                i += 1
            body.extend([".IP \\(bu 2"] + [line_safe(inline(t)) for t in item])
            continue
        if not line.strip():
            flush()
        else:
            para.append(line.strip())
        i += 1
    flush()

    if synopsis:
        out.extend([".SH SYNOPSIS", ".nf"] + synopsis + [".fi"])
    # Text before the first "##" heading describes the program.
    first = next((k for k, b in enumerate(body) if b.startswith(".SH")), len(body))
    if first:
        out.append(".SH DESCRIPTION")
    out.extend(body)
    if see_also:
        refs = [r.strip() for r in see_also.split(",") if r.strip()]
        out.append(".SH \"SEE ALSO\"")
        out.append(",\n".join("\\fB%s\\fR(%s)" % tuple(escape(x, code=True) for x in r.rstrip(")").split("("))
                              for r in refs))
    return "\n".join(out) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("markdown")
    p.add_argument("output")
    p.add_argument("--name", required=True)
    p.add_argument("--section", default="1")
    p.add_argument("--summary", required=True)
    p.add_argument("--date", default="")
    p.add_argument("--version", default="")
    p.add_argument("--see-also", default="", help="comma-separated, e.g. qxnet(1)")
    p.add_argument("--source", default="", help="name of the source shown in the page's comment")
    a = p.parse_args()
    with open(a.markdown, encoding="utf-8") as f:
        lines = f.readlines()
    page = convert(lines, a.name, a.section, a.summary, a.source or a.markdown, a.date, a.version, a.see_also)
    with open(a.output, "w", encoding="ascii") as f:
        f.write(page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
