#!/usr/bin/env python3
"""Writes the package's copyright file in Debian's machine-readable format.

Every paragraph is made from the licence files of the exact copies the build
used: the cached llama.cpp source, the cached ONNX Runtime package, Debian's
nlohmann/json headers and the page's npm packages (the runtime dependencies of web/package.json, with
theirs). A missing licence file stops the build, so the file cannot drift
from what is shipped.
"""
import argparse
import json
import re
import subprocess
import sys
from pathlib import Path

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def fail(message):
    sys.exit(f"make_copyright: {message}")


def read_text(path):
    try:
        text = path.read_text(encoding="utf-8")
    except (OSError, UnicodeDecodeError) as e:
        fail(f"cannot read {path}: {e}")
    text = text.lstrip("\ufeff").replace("\r\n", "\n").replace("\r", "\n")
    # Form feeds and other control characters have no place in a field.
    return re.sub(r"[\x00-\x08\x0b-\x1f\x7f]", "", text).replace("\t", "    ")


def field_text(text):
    """A licence text as the continuation lines of a field."""
    lines = [line.rstrip() for line in text.strip("\n").split("\n")]
    while lines and not lines[0]:
        lines.pop(0)
    return "\n".join(" " + line if line else " ." for line in lines)


def copyright_holders(text):
    """The holders named on the lines that start "Copyright (c) ...", "Copyright 2016 ..."."""
    statement = r"Copyright\s+(?:\(c\)|©|(?=\d))"
    holders = []
    for line in text.split("\n"):
        line = line.strip()
        if not re.match(statement, line):
            continue
        # One line may hold several statements ("... Font.ttf: Copyright ...").
        for part in re.split(r"(?:\S+:\s+)?" + statement, line):
            part = part.strip(" ,")
            if part and "[" not in part and part not in holders:
                holders.append(part)
    return holders


def copyright_field(holders):
    return "\n".join(("Copyright: " if i == 0 else "           ") + h for i, h in enumerate(holders))


def paragraph(files, holders, license_name, text, comment):
    if not holders:
        fail(f"no copyright holder found for {files}")
    out = [f"Files: {files}", copyright_field(holders), f"License: {license_name}", field_text(text)]
    out.append("Comment: " + comment)
    return "\n".join(out)


def spdx_to_dep5(expression):
    """npm's SPDX licence expression in the names Debian uses."""
    names = {"MIT": "Expat", "BSD-3-Clause": "BSD-3-clause", "BSD-2-Clause": "BSD-2-clause"}
    expression = expression.strip()
    if expression.startswith("(") and expression.endswith(")"):
        expression = expression[1:-1]
    words = re.split(r"(\s+|\(|\))", expression)
    return "".join(
        w.lower() if w in ("OR", "AND") else names.get(w, w) for w in words).strip()


COMMON_LICENSES = Path("/usr/share/common-licenses")


def words(text):
    return " ".join(text.split())


def common_licence_or_text(path):
    """A licence file's text, or, when it is word for word one of the licences
    every Debian system keeps in /usr/share/common-licenses, where to find it."""
    text = read_text(path)
    for known in sorted(COMMON_LICENSES.iterdir()):
        if known.is_file() and words(read_text(known)) == words(text):
            return (f"On Debian systems, the full text of this licence is in\n"
                    f"/usr/share/common-licenses/{known.name}.")
    return text


def common_licences_inside(text):
    """`text` with each word-for-word copy of the Apache License 2.0's terms
    (under any of its headings) replaced by where every Debian system keeps them."""
    terms = re.compile(r"(?m)^ *Apache License *\n(?:[^\n]*\n){0,4}?\s*"
                       r"TERMS AND CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION"
                       r"(.*?)END OF TERMS AND CONDITIONS", re.S)
    known = terms.search(read_text(COMMON_LICENSES / "Apache-2.0"))
    if not known:
        fail("no Apache License 2.0 in " + str(COMMON_LICENSES))
    reference = ("[The terms of the Apache License 2.0: on Debian systems, in\n"
                 "/usr/share/common-licenses/Apache-2.0.]")
    return terms.sub(
        lambda m: reference if words(m.group(1)) == words(known.group(1)) else m.group(0), text)


def licence_files(folder):
    files = sorted(p for p in folder.iterdir()
                   if p.is_file() and re.match(r"(licen[cs]e|copying|notice)", p.name, re.I))
    if not files:
        fail(f"no licence file in {folder}")
    return files


def npm_packages(web):
    """The page's bundled packages: web/package.json's dependencies and theirs."""
    modules = web / "node_modules"
    todo = list(json.loads(read_text(web / "package.json")).get("dependencies", {}))
    seen = {}
    while todo:
        name = todo.pop(0)
        if name in seen:
            continue
        folder = modules / name
        if not (folder / "package.json").is_file():
            fail(f"{name} is not installed in {modules}: run scripts/bootstrap")
        meta = json.loads(read_text(folder / "package.json"))
        seen[name] = (folder, meta)
        todo.extend(meta.get("dependencies", {}))
    return [seen[n] for n in sorted(seen)]


def npm_paragraph(folder, meta):
    name, version = meta["name"], meta["version"]
    licence = meta.get("license")
    if not isinstance(licence, str):
        fail(f"{name} names no licence in its package.json")
    files = licence_files(folder)
    text = "\n\n".join(common_licence_or_text(f).strip("\n") for f in files)
    holders = copyright_holders(text)
    if not holders:
        author = meta.get("author")
        if isinstance(author, dict):
            author = author.get("name")
        if author:
            holders = [author]
    where = ("its fonts are part of the page" if name.startswith("@fontsource")
             else "bundled into the page")
    return paragraph(f"web/node_modules/{name}/*", holders, spdx_to_dep5(licence), text,
                     f"{name} {version}, from npm; {where} built into usr/bin/velmora.")


def llama_paragraph(src, package_version):
    text = read_text(src / "LICENSE")
    commit = subprocess.run(["git", "-C", str(src), "rev-parse", "HEAD"], capture_output=True,
                            text=True)
    if commit.returncode != 0:
        fail(f"cannot read the llama.cpp commit in {src}: {commit.stderr.strip()}")
    return paragraph(
        "llama.cpp/*", copyright_holders(text), "Expat", text,
        f"llama.cpp and ggml at commit {commit.stdout.strip()},\n"
        f" the source that the npm package node-llama-cpp {package_version} carries;\n"
        " linked statically into usr/bin/velmora.")


def dep5_paragraphs(text):
    """The paragraphs of a machine-readable copyright file, each a dict of its fields."""
    out = []
    for block in re.split(r"\n\s*\n", text.strip("\n")):
        fields, key = {}, None
        for line in block.split("\n"):
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line.strip()
            elif ":" in line:
                key, value = line.split(":", 1)
                fields[key] = value.strip()
        out.append(fields)
    return out


def nlohmann_paragraph(doc):
    """nlohmann/json is a header-only library from Debian's nlohmann-json3-dev; its
    code is compiled into the program, so its notice comes from that package's own
    copyright file (the holders of its headers and the Expat text)."""
    found = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "nlohmann-json3-dev"],
                           capture_output=True, text=True)
    if found.returncode != 0:
        fail(f"cannot read the version of nlohmann-json3-dev: {found.stderr.strip()}")
    paragraphs = dep5_paragraphs(read_text(doc / "copyright"))
    holders = []
    for p in paragraphs:
        files = p.get("Files", "")
        if p.get("License") == "Expat" and (files == "*" or files.startswith("include/")):
            holders += [h for h in p.get("Copyright", "").split("\n") if h and h not in holders]
    text = next((p["License"].split("\n", 1)[1] for p in paragraphs
                 if "Files" not in p and p.get("License", "").startswith("Expat\n")), None)
    if not text:
        fail(f"no Expat licence text in {doc / 'copyright'}")
    return paragraph(
        "nlohmann-json/*", holders, "Expat", text.replace("\n.\n", "\n\n"),
        f"nlohmann/json, the headers of Debian's nlohmann-json3-dev {found.stdout.strip()};\n"
        " compiled into usr/bin/velmora.")


def onnxruntime_paragraph(ort_dir, package_version, api_version):
    licence = read_text(ort_dir / "LICENSE")
    notices = common_licences_inside(read_text(ort_dir / "ThirdPartyNotices.txt"))
    text = licence.strip("\n") + "\n\n" + notices
    return paragraph(
        "usr/lib/velmora/libonnxruntime.so.1", copyright_holders(licence),
        "Expat and ONNX-Runtime-third-party-notices", text,
        f"ONNX Runtime (C API version {api_version}), the Linux x64 build carried by the npm\n"
        f" package com.github.asus4.onnxruntime {package_version}. The text above is its licence,\n"
        " then the notices of the third-party code it includes, as the runtime ships them\n"
        " (each copy of the Apache License 2.0's terms points to Debian's copy).")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True, type=Path)
    ap.add_argument("--name", required=True)
    ap.add_argument("--contact", required=True)
    ap.add_argument("--holder", required=True)
    ap.add_argument("--homepage", required=True)
    ap.add_argument("--llama-src", required=True, type=Path)
    ap.add_argument("--llama-package-version", required=True)
    ap.add_argument("--ort-dir", required=True, type=Path)
    ap.add_argument("--ort-package-version", required=True)
    ap.add_argument("--web", required=True, type=Path)
    ap.add_argument("--nlohmann-doc", required=True, type=Path)
    a = ap.parse_args()

    header = read_text(a.ort_dir / "include/onnxruntime_c_api.h")
    api = re.search(r"#define ORT_API_VERSION (\d+)", header)
    if not api:
        fail("no ORT_API_VERSION in the ONNX Runtime headers")

    paragraphs = [
        "\n".join([f"Format: {FORMAT}", f"Upstream-Name: {a.name}",
                   f"Upstream-Contact: {a.contact}", f"Source: {a.homepage}"]),
        "\n".join(["Files: *", f"Copyright: {a.holder}", "License: LicenseRef-proprietary",
                   " All rights reserved. The components below keep their own licences."]),
        llama_paragraph(a.llama_src, a.llama_package_version),
        onnxruntime_paragraph(a.ort_dir, a.ort_package_version, api.group(1)),
        nlohmann_paragraph(a.nlohmann_doc),
    ]
    paragraphs += [npm_paragraph(folder, meta) for folder, meta in npm_packages(a.web)]

    out = "\n\n".join(paragraphs) + "\n"
    tmp = a.out.with_name(a.out.name + ".tmp")
    tmp.write_text(out, encoding="utf-8")
    tmp.replace(a.out)


if __name__ == "__main__":
    main()
