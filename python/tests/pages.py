"""Small synthetic pages: dark word-like bars on paper, a smooth colour
picture with noise and a flat colour block, laid out from a seed."""

import numpy as np


def make_page(seed=0, width=640, height=480):
    rng = np.random.default_rng(seed)
    page = np.full((height, width, 3), 250, dtype=np.uint8)
    page[..., 2] = 244  # slightly warm paper
    # Lines of words in the top half.
    ink = np.array([20 + 10 * (seed % 3), 20, 30], dtype=np.uint8)
    y = 24
    while y < height // 2 - 20:
        x = 24 + int(rng.integers(0, 12))
        while x < width - 60:
            word = int(rng.integers(14, 48))
            page[y : y + 12, x : x + word] = ink
            x += word + int(rng.integers(8, 14))
        y += 24
    # A picture: smooth gradients with noise.
    top, left = height // 2 + 10, 24 + 8 * (seed % 4)
    ph, pw = height // 2 - 40, width // 2 - 40
    yy, xx = np.mgrid[0:ph, 0:pw]
    noise = rng.normal(0, 6, size=(ph, pw, 3))
    picture = np.stack(
        [40 + 180 * xx / pw, 60 + 150 * yy / ph, 200 - 120 * (xx + yy) / (pw + ph)], axis=-1
    ) + noise
    page[top : top + ph, left : left + pw] = np.clip(picture, 0, 255).astype(np.uint8)
    # A flat block of one colour.
    fl = width // 2 + 20
    page[top : top + ph, fl : fl + width // 2 - 60] = (40 + 20 * (seed % 5), 110, 200)
    return page
