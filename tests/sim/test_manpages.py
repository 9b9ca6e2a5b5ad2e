"""Manual pages: each renders with man -l without a warning, every option of
the programs' usage texts (and every letter of the updater's option string)
is in its page, and every function of a library's headers in the library's
page."""
import os
import re
import subprocess

import pytest

import simlib

PAGES = ["updater.8", "kestnvme.8", "kestsign.1", "libkestcore.3", "libkestnvme.3"]
UPDATER_OPTION_STRING = "hgxspv:ir:d:a:f:b:k:l:"


def render(page):
    path = simlib.BUILD / "man" / page
    assert path.is_file(), f"{path} not built"
    r = subprocess.run(["man", "--warnings", "-l", str(path)], capture_output=True, text=True,
                       env={**os.environ, "LC_ALL": "C.UTF-8", "MANWIDTH": "200", "MANPAGER": "cat",
                            "MANROFFOPT": "-rHY=0",  # no hyphenation: names are searched for whole
                            "MAN_KEEP_FORMATTING": ""})
    return r


def words(text):
    """Option-like words of rendered text (groff may print a hyphen as U+2010)."""
    return set(re.findall(r"(?<![\w-])--?[a-z][a-z0-9-]*", text.replace("\u2010", "-").replace("\u2212", "-")))


@pytest.mark.parametrize("page", PAGES)
def test_page_renders_without_warnings(page):
    r = render(page)
    assert (r.returncode, r.stderr) == (0, "")
    name, section = page.split(".")
    assert r.stdout.startswith(f"{name}({section})")
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "SEE ALSO"):
        assert re.search(rf"^{heading}$", r.stdout, re.M), heading


def usage_options(text):
    return sorted(set(re.findall(r"(?<![\w-])--?[a-z][a-z0-9-]*", text)))


def test_every_updater_option_in_its_page(scn):
    r = scn.run(simlib.binary("updater/updater"), "-h")
    assert r.rc == 0
    usage = usage_options("\n".join(r.stdout.splitlines()[1:]))  # the banner line is free text
    letters = [f"-{c}" for c in UPDATER_OPTION_STRING if c != ":"]
    assert set(usage) <= set(letters) and len(usage) == 9
    page = words(render("updater.8").stdout)
    assert [o for o in letters if o not in page] == []


def test_signed_patch_modes_and_kestsign_commands_in_their_pages(scn):
    """The installed updater's modes for signed patches, and every command
    of kestsign's usage text."""
    text = render("updater.8").stdout.replace("\u2010", "-").replace("\u2212", "-")
    assert [o for o in ("-V", "-D", "-K") if not re.search(rf"(?<![\w-]){o}(?![\w-])", text)] == []
    for fact in ("/etc.defaults/kestpatch.pub", "manifest.kest.minisig", "71", "72", "kestsign"):
        assert fact in text, fact
    r = subprocess.run([simlib.binary("tools/kestsign/kestsign")], capture_output=True, text=True)
    assert r.returncode == 2
    commands = sorted(set(re.findall(r"kestsign ([a-z-]+)", r.stderr)))
    assert commands == ["key-update", "keygen", "sign", "verify"]
    own = render("kestsign.1").stdout
    assert [c for c in commands if f"kestsign {c}" not in own and c not in own.split()] == []


def test_every_kestnvme_option_in_its_page(scn):
    r = scn.run(simlib.binary("tools/kestnvme/kestnvme"), "--help")
    assert r.rc == 0
    usage = usage_options(r.stdout)
    assert len(usage) == 13
    page = words(render("kestnvme.8").stdout)
    assert [o for o in usage + ["--help", "-h"] if o not in page] == []


def header_functions(*headers):
    names = set()
    for h in headers:
        text = (simlib.SRC / h).read_text()
        # "API type name(" or "API type(name)(" (a name kept from macro expansion)
        for m in re.finditer(r"^(?:VLIBC_API|KESTNVME_API)\b([^;]*?)\(", text, re.M):
            paren = re.match(r"^(?:VLIBC_API|KESTNVME_API)[^;(]*\((\w+)\)\s*\(", text[m.start():])
            names.add(paren.group(1) if paren else re.findall(r"\w+", m.group(1))[-1])
    return sorted(names)


@pytest.mark.parametrize("page,headers", [
    ("libkestcore.3", [f"libcore/include/kestcore/{h}.h" for h in
                       ("err", "file", "list", "lock", "platform", "priv", "proc", "str")]),
    ("libkestnvme.3", ["nvme/include/kestnvme.h"]),
])
def test_every_library_function_in_its_page(page, headers):
    funcs = header_functions(*headers)
    assert len(funcs) > 20
    text = render(page).stdout
    assert [f for f in funcs if not re.search(rf"\b{f}\b", text)] == []
    for h in headers:
        assert h.split("include/", 1)[1] in text
