"""Turns what a caller passes to ``segment`` into a height x width x 3 uint8
array, and reads page files with Pillow by the command-line tool's rules:
any depth to 8-bit RGB, alpha composited on white, resolution from the
file's metadata."""

from __future__ import annotations

import numpy as np

MIN_DPI = 38
MAX_DPI = 6000
DEFAULT_DPI = 300
# The interface takes the page size as 32-bit integers.
_MAX_SIDE = 2**31 - 1


def _is_pillow_image(obj) -> bool:
    try:
        from PIL import Image
    except ImportError:
        return False
    return isinstance(obj, Image.Image)


def check_dpi(dpi) -> int:
    if isinstance(dpi, bool) or not isinstance(dpi, (int, np.integer)):
        if isinstance(dpi, (float, np.floating)) and float(dpi).is_integer():
            dpi = int(dpi)
        else:
            raise TypeError(f"dpi must be a whole number of dots per inch, got {dpi!r}")
    dpi = int(dpi)
    if not MIN_DPI <= dpi <= MAX_DPI:
        raise ValueError(f"dpi {dpi} is outside {MIN_DPI}-{MAX_DPI}")
    return dpi


def pixels_from(image, shape=None) -> np.ndarray:
    """A height x width x 3 uint8 view (or copy, for a Pillow image) of ``image``."""
    if _is_pillow_image(image):
        if shape is not None:
            raise ValueError("shape= is for flat buffers; a Pillow image has its own size")
        return pillow_to_rgb(image)
    if isinstance(image, np.ndarray):
        array = image
    else:
        try:
            view = memoryview(image)
        except TypeError:
            raise TypeError(
                "image must be a NumPy array, an object with the buffer protocol or a Pillow image, "
                f"not {type(image).__name__}"
            ) from None
        array = np.asarray(view)
    if array.dtype != np.uint8:
        raise TypeError(f"image must hold uint8 samples, got {array.dtype}")
    if shape is not None:
        height, width = (int(v) for v in shape)
        expected = height * width * 3
        if array.size != expected:
            raise ValueError(
                f"shape ({height}, {width}) needs {expected} bytes (height x width x 3), "
                f"the buffer has {array.size}"
            )
        array = array.reshape(height, width, 3)
    if array.ndim != 3 or array.shape[2] != 3:
        hint = " (a flat buffer needs shape=(height, width))" if array.ndim == 1 else ""
        raise ValueError(f"image must be height x width x 3, got shape {array.shape}{hint}")
    height, width = array.shape[:2]
    if height < 1 or width < 1:
        raise ValueError(f"image has no pixels: shape {array.shape}")
    if height > _MAX_SIDE or width > _MAX_SIDE:
        raise ValueError(f"image shape {array.shape} exceeds the interface's 32-bit sizes")
    return array


def row_addresses(array: np.ndarray):
    """The address of each line of ``array``; lines that are not contiguous
    are copied one at a time, so no whole-page copy is made."""
    height = array.shape[0]
    if array.strides[1:] == (3, 1):
        base = array.ctypes.data
        stride = array.strides[0]
        return (base + y * stride for y in range(height)), None
    line = np.empty(array.shape[1:], dtype=np.uint8)
    address = line.ctypes.data

    def copies():
        for y in range(height):
            np.copyto(line, array[y])
            yield address

    return copies(), line


def pillow_to_rgb(image) -> np.ndarray:
    mode = image.mode
    if mode == "RGB":
        return np.asarray(image)
    if "A" in mode or "a" in mode or (mode == "P" and "transparency" in image.info):
        return _over_white(np.asarray(image.convert("RGBA")))
    if mode.startswith("I;16") or mode == "I":
        # 16-bit grey keeps its top byte.
        grey = np.asarray(image).astype(np.uint32) >> 8
        grey = np.clip(grey, 0, 255).astype(np.uint8)
        return np.repeat(grey[:, :, None], 3, axis=2)
    if mode == "F":
        grey = np.clip(np.asarray(image), 0, 255).astype(np.uint8)
        return np.repeat(grey[:, :, None], 3, axis=2)
    return np.asarray(image.convert("RGB"))


def _over_white(rgba: np.ndarray) -> np.ndarray:
    """Composites an RGBA page on white paper: each sample becomes
    255 (1 - a) + v a with a = alpha / 255 held in single precision, the sum
    taken in double precision and truncated, as the command-line tool blends,
    so that both hand the library the same page."""
    out = np.empty(rgba.shape[:2] + (3,), dtype=np.uint8)
    # A band of rows at a time keeps the floating-point copies small.
    for top in range(0, rgba.shape[0], 256):
        band = rgba[top : top + 256]
        a = (band[..., 3:4] / 255.0).astype(np.float32).astype(np.float64)
        out[top : top + 256] = ((1.0 - a) * 255.0 + a * band[..., :3]).astype(np.uint8)
    return out


def stored_dpi(image):
    """The resolution stored with a Pillow image, or None."""
    dpi = image.info.get("dpi")
    if dpi is None:
        return None
    try:
        x = float(dpi[0] if isinstance(dpi, (tuple, list)) else dpi)
    except (TypeError, ValueError):
        return None
    value = int(x + 0.5)
    return value if value > 0 else None


def read_pages(path):
    """Yields ``(index, rgb_array, stored_dpi)`` for every page of an image
    file (every frame of a multi-page TIFF)."""
    from PIL import Image, ImageSequence

    with Image.open(path) as image:
        for index, frame in enumerate(ImageSequence.Iterator(image)):
            frame.load()
            yield index, pillow_to_rgb(frame), stored_dpi(frame)
