"""The bridge exports exactly its nine functions and finds its core beside it."""
import subprocess
import sys
import unittest

NINE = {
    "bfx_sony_init", "bfx_sony_list", "bfx_sony_open", "bfx_sony_connected", "bfx_sony_last_error",
    "bfx_sony_shoot", "bfx_sony_next_file", "bfx_sony_live_view", "bfx_sony_close",
}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


class Exports(unittest.TestCase):
    def test_only_the_nine_functions_are_exported(self):
        names = {}
        for line in run("nm", "-D", "--defined-only", LIBRARY).splitlines():
            parts = line.split()
            if parts:
                names[parts[-1]] = parts[-2]
        self.assertEqual(set(names), NINE)
        self.assertTrue(all(kind == "T" for kind in names.values()), names)

    def test_the_core_is_needed_and_found_beside_the_bridge(self):
        dynamic = {}
        for line in run("readelf", "-d", LIBRARY).splitlines():
            if "(" in line and "[" in line:
                tag = line.split("(", 1)[1].split(")", 1)[0]
                dynamic.setdefault(tag, []).append(line.split("[", 1)[1].rsplit("]", 1)[0])
        self.assertIn("libCr_Core.so", dynamic.get("NEEDED", []))
        self.assertEqual(dynamic.get("RUNPATH"), ["$ORIGIN"])
        self.assertNotIn("RPATH", dynamic)
        self.assertEqual(dynamic.get("SONAME"), ["libbfx_sony.so"])


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    unittest.main()
