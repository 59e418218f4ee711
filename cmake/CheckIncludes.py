#!/usr/bin/env python3
"""Fails when a file includes a header of a library that its target does not link.

Every library folder exports all of src/ as its include root, so the compiler accepts any
include; this check keeps the layering instead. The manifest (written by tidewell_check_includes
in cmake/Tidewell.cmake) names every target with its folder, its sources and its links. A
header belongs to the library (or libraries) built in its folder. A file may include headers of
its own folder, of its target and of every library the target links directly or through the
public links of those libraries. Headers are followed from the sources, so a header is checked
for every target that includes it; the headers of a library in src/ are also checked against
that library alone.

Libraries in src/ outside the folders the manifest names as "widgets" must not link Qt Widgets,
directly or through any library they link: the core and the editing model run without windows.
"""

import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LINK_ONLY = re.compile(r"^\$<LINK_ONLY:(.*)>$")
WIDGETS = "Qt6::Widgets"


class Target:
    def __init__(self, name, kind, folder):
        self.name = name
        self.kind = kind
        self.folder = folder
        self.sources = []
        self.links = []
        self.public_links = []
        self.linked = []  # everything that reaches the link line, private links included


def read_manifest(path):
    targets = {}
    roots = []
    mirrors = []
    widget_folders = []
    current = None
    with open(path, encoding="utf-8") as manifest:
        for line in manifest:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "root":
                roots.append(os.path.normpath(value))
            elif key == "mirror":
                generated, source = value.split(" ", 1)
                mirrors.append((os.path.normpath(generated), os.path.normpath(source)))
            elif key == "widgets":
                widget_folders.append(os.path.normpath(value))
            elif key == "target":
                name, kind, folder = value.split(" ", 2)
                current = targets[name] = Target(name, kind, os.path.normpath(folder))
            elif key == "source":
                current.sources.append(os.path.normpath(os.path.join(current.folder, value)))
            elif key == "link":
                current.links.append(value)
                current.linked.append(value)
            elif key == "public":
                match = LINK_ONLY.match(value)
                if not match:
                    current.public_links.append(value)
                current.linked.append(match.group(1) if match else value)
    return targets, roots, mirrors, widget_folders


def public_closure(targets, name, seen):
    if name in seen or name not in targets:
        return
    seen.add(name)
    for link in targets[name].public_links:
        public_closure(targets, link, seen)


def allowed_libraries(targets, target):
    allowed = {target.name}
    for link in target.links:
        public_closure(targets, link, allowed)
    return allowed


def link_path(targets, name, library, seen):
    """The chain of links from name to library, or None when name does not reach it."""
    if name == library:
        return [name]
    if name in seen or name not in targets:
        return None
    seen.add(name)
    for link in targets[name].linked:
        path = link_path(targets, link, library, seen)
        if path:
            return [name] + path
    return None


def check_widgets(targets, widget_folders, src, display):
    errors = []
    for target in sorted(targets.values(), key=lambda t: t.name):
        in_src = target.folder.startswith(src + os.sep)
        if target.kind != "STATIC_LIBRARY" or not in_src or target.folder in widget_folders:
            continue
        path = link_path(targets, target.name, WIDGETS, set())
        if path:
            errors.append(f"{display(target.folder)}: {target.name} links {WIDGETS} "
                          f"({' -> '.join(path)}), but only the window folders may")
    return errors


class Includes:
    """The quoted includes of each file, resolved as the compiler finds them."""

    def __init__(self, roots):
        self.roots = roots
        self.cache = {}

    def of(self, path):
        if path not in self.cache:
            try:
                with open(path, encoding="utf-8", errors="replace") as source:
                    names = INCLUDE.findall(source.read())
            except OSError:
                names = []
            resolved = []
            for name in names:
                for root in [os.path.dirname(path)] + self.roots:
                    candidate = os.path.normpath(os.path.join(root, name))
                    if os.path.isfile(candidate):
                        resolved.append((name, candidate))
                        break
            self.cache[path] = resolved
        return self.cache[path]


def source_folder(header, mirrors):
    """The folder a header belongs to; generated headers belong to the folder that makes them."""
    folder = os.path.dirname(header)
    for generated, source in mirrors:
        if folder == generated or folder.startswith(generated + os.sep):
            return source + folder[len(generated):]
    return folder


def check_target(target, allowed, owners, includes, mirrors, start, display):
    errors = []
    pending = list(start)
    visited = set()
    while pending:
        path = pending.pop()
        if path in visited:
            continue
        visited.add(path)
        for name, header in includes.of(path):
            folder = source_folder(header, mirrors)
            owning = owners.get(folder, [])
            if folder != target.folder and not allowed.intersection(owning):
                if owning:
                    missing = " or ".join(sorted(owning))
                    reason = f"but {target.name} does not link {missing}"
                else:
                    reason = f"a header of {display(folder)}, which no library of {target.name} offers"
                errors.append(f'{display(path)}: includes "{name}" ({reason})')
            else:
                pending.append(header)  # a forbidden header's own includes would only repeat it
    return errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--stamp")
    args = parser.parse_args()

    targets, roots, mirrors, widget_folders = read_manifest(args.manifest)
    base = os.path.normpath(args.source_dir)

    def display(path):
        relative = os.path.relpath(path, base)
        return path if relative.startswith("..") else relative

    owners = {}
    for target in targets.values():
        if target.kind in ("STATIC_LIBRARY", "INTERFACE_LIBRARY"):
            owners.setdefault(target.folder, []).append(target.name)

    includes = Includes(roots)
    src = os.path.join(base, "src")
    errors = []
    for target in sorted(targets.values(), key=lambda t: t.name):
        if target.kind == "INTERFACE_LIBRARY":
            continue  # its headers are checked where they are included
        start = [s for s in target.sources if s.endswith((".cpp", ".h"))]
        if target.kind == "STATIC_LIBRARY" and target.folder.startswith(src + os.sep):
            start += [os.path.join(target.folder, f) for f in sorted(os.listdir(target.folder))
                      if f.endswith(".h")]
        allowed = allowed_libraries(targets, target)
        errors += check_target(target, allowed, owners, includes, mirrors, start, display)
    errors += check_widgets(targets, widget_folders, src, display)

    if errors:
        # The same file may be reached from several targets; each finding is worth one line.
        for error in sorted(set(errors)):
            print(f"include check: {error}", file=sys.stderr)
        print("include check: link the library in the folder's CMakeLists.txt if the dependency "
              "points down, or move the code", file=sys.stderr)
        return 1
    if args.stamp:
        with open(args.stamp, "w", encoding="utf-8") as stamp:
            stamp.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
