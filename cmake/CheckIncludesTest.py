#!/usr/bin/env python3
"""Runs the include check on a small project of four libraries and an executable."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "CheckIncludes.py")

# low <- high (public); low <- mid (private); app links high and mid; other links nothing.
LIBRARIES = {
    "tw_low": ("src/low", [], []),
    "tw_high": ("src/high", ["tw_low"], ["tw_low"]),
    "tw_mid": ("src/mid", ["tw_low"], ["$<LINK_ONLY:tw_low>"]),
    "tw_other": ("src/other", [], []),
}


FILES = {
    "src/low/Low.h": "#pragma once\n",
    "build/src/low/Generated.h": "#pragma once\n",
    "src/high/High.h": '#include "low/Low.h"\n',
    "src/high/High.cpp": '#include "high/High.h"\n',
    "src/mid/Mid.cpp": '#include "low/Low.h"\n#include "Local.h"\n',
    "src/mid/Local.h": "#pragma once\n",
    "src/other/Other.cpp": "#include <vector>\n",
    "src/other/Other.h": "#pragma once\n",
    "src/app/main.cpp": '#include "high/High.h"\n#include "low/Generated.h"\n',
}


class IncludeCheckTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = self.dir.name
        self.binary = os.path.join(self.root, "build")
        self.app_links = ["tw_high", "tw_mid"]
        self.libraries = dict(LIBRARIES)
        for name, text in FILES.items():
            self.write(name, text)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def check(self):
        lines = [f"root {self.root}/src", f"root {self.binary}/src",
                 f"mirror {self.binary}/src {self.root}/src", f"widgets {self.root}/src/gui"]
        for name, (folder, links, public) in self.libraries.items():
            os.makedirs(os.path.join(self.root, folder), exist_ok=True)
            lines.append(f"target {name} STATIC_LIBRARY {self.root}/{folder}")
            sources = [f for f in os.listdir(os.path.join(self.root, folder)) if f.endswith(".cpp")]
            lines += [f"source {s}" for s in sources]
            lines += [f"link {link}" for link in links] + [f"public {p}" for p in public]
        lines += [f"target app EXECUTABLE {self.root}/src/app", "source main.cpp"]
        lines += [f"link {link}" for link in self.app_links]
        self.write("manifest.txt", "\n".join(lines) + "\n")
        stamp = os.path.join(self.binary, "passed")
        if os.path.exists(stamp):
            os.remove(stamp)
        result = subprocess.run([sys.executable, SCRIPT, "--manifest",
                                 os.path.join(self.root, "manifest.txt"), "--source-dir", self.root,
                                 "--stamp", stamp], capture_output=True, text=True)
        self.assertEqual(result.returncode == 0, os.path.exists(stamp))
        return result.returncode, result.stderr

    def test_includes_along_links_pass(self):
        # Direct, public-transitive, own-folder and generated headers, and a library header
        # that is not among the sources.
        self.assertEqual(self.check(), (0, ""))

    def test_includes_across_a_missing_link_fail_and_name_file_header_and_link(self):
        cases = [
            ("src/other/Other.cpp", '#include "high/High.h"\n',
             'src/other/Other.cpp: includes "high/High.h" (but tw_other does not link tw_high)'),
            # A header of the folder is checked even when no source includes it.
            ("src/other/Other.h", '#include "low/Low.h"\n',
             'src/other/Other.h: includes "low/Low.h" (but tw_other does not link tw_low)'),
            ("src/other/Other.cpp", '#include "low/Generated.h"\n',
             'src/other/Other.cpp: includes "low/Generated.h" (but tw_other does not link tw_low)'),
            # Followed into an allowed header of another folder.
            ("src/high/High.h", '#include "low/Low.h"\n#include "other/Other.h"\n',
             'src/high/High.h: includes "other/Other.h" (but tw_high does not link tw_other)'),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path, text=text):
                self.write(path, text)
                code, errors = self.check()
                self.write(path, FILES[path])
                self.assertEqual(code, 1)
                self.assertIn(expected, errors)

    def test_a_private_link_is_not_passed_on(self):
        self.app_links = ["tw_mid"]
        self.write("src/app/main.cpp", '#include "mid/Local.h"\n')
        self.assertEqual(self.check()[0], 0)
        self.write("src/mid/Local.h", '#include "low/Low.h"\n')
        code, errors = self.check()
        self.assertEqual(code, 1)
        self.assertIn('src/mid/Local.h: includes "low/Low.h" (but app does not link tw_low)', errors)

    def test_only_window_folders_may_reach_qt_widgets(self):
        gui = ("src/gui", ["Qt6::Widgets"], ["Qt6::Widgets"])
        cases = [
            # The window folder itself, and an executable linking it, pass.
            ({"tw_gui": gui}, None),
            ({"tw_low": ("src/low", ["Qt6::Widgets"], ["Qt6::Widgets"])},
             "src/low: tw_low links Qt6::Widgets (tw_low -> Qt6::Widgets)"),
            # Through a public link, and through a private one that a static library passes on.
            ({"tw_gui": gui, "tw_other": ("src/other", ["tw_gui"], ["tw_gui"])},
             "src/other: tw_other links Qt6::Widgets (tw_other -> tw_gui -> Qt6::Widgets)"),
            ({"tw_gui": gui, "tw_low": ("src/low", ["tw_gui"], ["$<LINK_ONLY:tw_gui>"])},
             "src/high: tw_high links Qt6::Widgets (tw_high -> tw_low -> tw_gui -> Qt6::Widgets)"),
        ]
        for changed, expected in cases:
            with self.subTest(changed=sorted(changed)):
                self.libraries = {**LIBRARIES, **changed}
                self.app_links = ["tw_high", "tw_mid"] + (["tw_gui"] if "tw_gui" in changed else [])
                code, errors = self.check()
                if expected is None:
                    self.assertEqual((code, errors), (0, ""))
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(expected, errors)


if __name__ == "__main__":
    unittest.main()
