"""The bridge as another program sees it: loaded by name with its simulated
core beside it, in the core's default scenario (one camera that connects,
shoots into the save folder and shows live view)."""
import ctypes
import os
import sys
import tempfile
import time
import unittest

ENTRY = 192


def bind(path):
    lib = ctypes.CDLL(path, mode=os.RTLD_LOCAL | os.RTLD_LAZY)
    handle = ctypes.c_void_p
    for name, result, args in [
        ("bfx_sony_init", ctypes.c_uint32, []),
        ("bfx_sony_list", ctypes.c_int32, [ctypes.c_void_p, ctypes.c_int32]),
        ("bfx_sony_open", handle, [ctypes.c_char_p, ctypes.c_char_p, ctypes.POINTER(ctypes.c_int32)]),
        ("bfx_sony_connected", ctypes.c_int32, [handle]),
        ("bfx_sony_last_error", ctypes.c_uint32, [handle]),
        ("bfx_sony_shoot", ctypes.c_uint32, [handle]),
        ("bfx_sony_next_file", ctypes.c_int32, [handle, ctypes.c_char_p, ctypes.c_int32]),
        ("bfx_sony_live_view", ctypes.c_uint32, [handle, ctypes.POINTER(ctypes.POINTER(ctypes.c_uint8))]),
        ("bfx_sony_close", None, [handle]),
    ]:
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = args
    return lib


def text_at(raw, offset, size):
    field = raw[offset:offset + size]
    end = field.index(b"\0")
    return field[:end].decode()


class FromAnotherProgram(unittest.TestCase):
    def setUp(self):
        self.lib = bind(LIBRARY)
        self.folder = tempfile.TemporaryDirectory(prefix="bfx-camera-")
        self.assertNotEqual(self.lib.bfx_sony_init(), 0)

    def tearDown(self):
        self.folder.cleanup()

    def listed(self):
        entries = ctypes.create_string_buffer(b"\xff" * (8 * ENTRY), 8 * ENTRY)
        self.assertEqual(self.lib.bfx_sony_list(entries, 8), 1)
        raw = entries.raw
        camera_id = text_at(raw, 0, 128)
        model = text_at(raw, 128, 64)
        return camera_id, model

    def open_listed(self):
        camera_id, _ = self.listed()
        error = ctypes.c_int32(-1)
        camera = self.lib.bfx_sony_open(camera_id.encode(), self.folder.name.encode(), ctypes.byref(error))
        self.assertTrue(camera)
        self.assertEqual(error.value, 0)
        return camera

    def test_listing(self):
        entries = ctypes.create_string_buffer(8 * ENTRY)
        for capacity in (0, -1):
            with self.subTest(capacity=capacity):
                self.assertEqual(self.lib.bfx_sony_list(entries, capacity), 0)
        camera_id, model = self.listed()
        self.assertRegex(camera_id, r"^[0-9a-f]{32}$")
        self.assertTrue(model)

    def test_opening(self):
        error = ctypes.c_int32(-1)
        self.assertFalse(self.lib.bfx_sony_open(b"ZZ", self.folder.name.encode(), ctypes.byref(error)))
        self.assertEqual(error.value, 1)
        camera = self.open_listed()
        self.assertEqual(self.lib.bfx_sony_connected(camera), 1)
        self.assertEqual(self.lib.bfx_sony_last_error(camera), 0)
        self.lib.bfx_sony_close(camera)

    def wait_for_a_file(self, camera, size):
        buffer = ctypes.create_string_buffer(size)
        until = time.monotonic() + 1.5
        while time.monotonic() < until:
            if self.lib.bfx_sony_next_file(camera, buffer, size) == 1:
                return buffer.value.decode()
            time.sleep(0.01)
        self.fail("no file")

    def test_shots_reach_the_save_folder(self):
        camera = self.open_listed()
        start = time.monotonic()
        self.assertEqual(self.lib.bfx_sony_shoot(camera), 0)
        took = time.monotonic() - start
        self.assertGreaterEqual(took, 0.635)
        self.assertLess(took, 1.5)
        time.sleep(1.0)  # the shot's file is reported within a second of the press
        small = ctypes.create_string_buffer(b"x", 1)
        self.assertEqual(self.lib.bfx_sony_next_file(camera, small, 1), 0)
        path = self.wait_for_a_file(camera, 4096)
        self.assertEqual(os.path.dirname(path), self.folder.name)
        with open(path, "rb") as shot:
            data = shot.read()
        self.assertEqual(data[:2], b"\xff\xd8")
        self.assertEqual(data[-2:], b"\xff\xd9")

        self.assertEqual(self.lib.bfx_sony_shoot(camera), 0)
        cut = self.wait_for_a_file(camera, 10)
        second = os.path.join(self.folder.name, "DSC00002.JPG")
        self.assertEqual(cut, second[:9])
        time.sleep(0.3)
        buffer = ctypes.create_string_buffer(4096)
        self.assertEqual(self.lib.bfx_sony_next_file(camera, buffer, 4096), 0)
        self.assertTrue(os.path.exists(second))
        self.lib.bfx_sony_close(camera)

    def test_live_view_gives_a_jpeg(self):
        camera = self.open_listed()
        bytes_out = ctypes.POINTER(ctypes.c_uint8)()
        size = self.lib.bfx_sony_live_view(camera, ctypes.byref(bytes_out))
        self.assertGreater(size, 4)
        frame = ctypes.string_at(bytes_out, size)
        self.assertEqual(frame[:2], b"\xff\xd8")
        self.assertEqual(frame[-2:], b"\xff\xd9")
        self.lib.bfx_sony_close(camera)


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    unittest.main()
