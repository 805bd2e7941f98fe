"""ICC profiles built from the format's rules, for the colour tests: RGB
profiles of matrices and curves from a colour space's primaries, and a CMYK
printer profile of a table from inks to XYZ."""
import struct

import numpy as np

D50 = np.array([0.9642, 1.0, 0.8249])
D65_XY = (0.3127, 0.3290)
BRADFORD = np.array([[0.8951, 0.2664, -0.1614], [-0.7502, 1.7135, 0.0367], [0.0389, -0.0685, 1.0296]])

# (red, green, blue) chromaticities, white D65, and the curve: sRGB's or a gamma.
SPACES = {
    "Display P3": (((0.680, 0.320), (0.265, 0.690), (0.150, 0.060)), "srgb"),
    "Adobe RGB (1998)": (((0.640, 0.330), (0.210, 0.710), (0.150, 0.060)), 563 / 256),
    "sRGB look-alike": (((0.640, 0.330), (0.300, 0.600), (0.150, 0.060)), "srgb"),
}


def _xyz(x, y):
    return np.array([x / y, 1.0, (1 - x - y) / y])


def colorants(primaries):
    """The columns of the RGB-to-XYZ matrix, adapted from D65 to D50 by Bradford."""
    columns = np.stack([_xyz(*p) for p in primaries], axis=1)
    white = _xyz(*D65_XY)
    matrix = columns * np.linalg.solve(columns, white)
    cone_from, cone_to = BRADFORD @ white, BRADFORD @ D50
    adapt = np.linalg.inv(BRADFORD) @ np.diag(cone_to / cone_from) @ BRADFORD
    return adapt @ matrix


def _s15(value):
    return struct.pack(">i", int(round(value * 65536)))


def _xyz_tag(xyz):
    return b"XYZ \0\0\0\0" + b"".join(_s15(v) for v in xyz)


def _curve_tag(curve):
    if curve == "srgb":  # parametric function 3: (a x + b)^g above d, c x below
        return b"para\0\0\0\0" + struct.pack(">HH", 3, 0) + b"".join(
            _s15(v) for v in (2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
    return b"para\0\0\0\0" + struct.pack(">HH", 0, 0) + _s15(curve)


def _text_tag(text):
    encoded = text.encode("utf-16-be")
    return b"mluc\0\0\0\0" + struct.pack(">II", 1, 12) + b"enUS" + struct.pack(">II", len(encoded), 28) + encoded


def assemble(device_class, space, pcs, tags):
    """A version 4 profile of the given tags, in order."""
    table = b""
    data = b""
    offset = 128 + 4 + 12 * len(tags)
    for signature, body in tags:
        while len(body) % 4:
            body += b"\0"
        table += signature + struct.pack(">II", offset + len(data), len(body))
        data += body
    size = offset + len(data)
    header = (struct.pack(">I", size) + b"\0\0\0\0" + struct.pack(">I", 0x04300000) + device_class + space + pcs
              + bytes(12) + b"acsp" + bytes(24) + struct.pack(">I", 1) + b"".join(_s15(v) for v in D50)
              + bytes(48))
    assert len(header) == 128
    return header + struct.pack(">I", len(tags)) + table + data


def rgb_profile(name, padding=0):
    """The space's profile; `padding` bytes of a private tag make it larger."""
    primaries, curve = SPACES[name]
    matrix = colorants(primaries)
    tags = [(b"desc", _text_tag(name)), (b"cprt", _text_tag("no copyright")), (b"wtpt", _xyz_tag(D50))]
    if padding:
        tags.append((b"zzzz", b"data\0\0\0\0" + bytes(padding)))
    tags += [(sig, _xyz_tag(matrix[:, i])) for i, sig in enumerate((b"rXYZ", b"gXYZ", b"bXYZ"))]
    tags += [(sig, _curve_tag(curve)) for sig in (b"rTRC", b"gTRC", b"bTRC")]
    return assemble(b"mntr", b"RGB ", b"XYZ ", tags)


def cmyk_profile(points=5):
    """A printer profile whose inks absorb unevenly (cyan darkens green a
    little, black leaves some light), tabulated on a grid as lut16."""
    grid = np.linspace(0, 1, points)
    c, m, y, k = np.meshgrid(grid, grid, grid, grid, indexing="ij")
    left = 1 - 0.9 * k
    rgb = np.stack([(1 - 0.95 * c) * left, (1 - 0.9 * m) * (1 - 0.1 * c) * left, (1 - 0.85 * y) * left], axis=-1)
    xyz = rgb ** 2.2 @ colorants(SPACES["sRGB look-alike"][0]).T
    clut = np.clip(np.round(xyz.reshape(-1, 3) / (65535 / 32768) * 65535), 0, 65535).astype(">u2")
    identity = [0, 65535]
    body = b"mft2\0\0\0\0" + struct.pack(">BBBB", 4, 3, points, 0)
    body += b"".join(_s15(v) for v in (1, 0, 0, 0, 1, 0, 0, 0, 1))
    body += struct.pack(">HH", 2, 2)
    body += struct.pack(">2H", *identity) * 4 + clut.tobytes() + struct.pack(">2H", *identity) * 3
    tags = [(b"desc", _text_tag("Test CMYK inks")), (b"cprt", _text_tag("no copyright")),
            (b"wtpt", _xyz_tag(D50)), (b"A2B0", body)]
    return assemble(b"prtr", b"CMYK", b"XYZ ", tags)
