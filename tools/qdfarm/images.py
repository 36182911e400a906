"""Part files as the stitch sees them, read through OpenImageIO's Python
bindings: windows, channels, pixel formats and metadata from the header,
and whether every pixel reads (a truncated file has a whole header)."""

from dataclasses import dataclass

from .common import Error
from .kernels import ATTRIBUTE

# Metadata that differs between parts by nature: the time each was written.
# (The data window is the spec's, not metadata.)
IGNORED_KEYS = {"DateTime"}


def _oiio():
    try:
        import OpenImageIO
    except ImportError as e:
        raise Error(f"OpenImageIO's Python bindings cannot be loaded (Debian's python3-openimageio): {e}")
    return OpenImageIO


class Unreadable(Exception):
    """A part file that is there but cannot be read as a part."""


@dataclass
class Part:
    path: str
    window: tuple       # x0, y0, x1, y1 of the pixels it holds
    full: tuple         # x0, y0, x1, y1 of the frame
    channels: tuple
    formats: tuple      # the pixel format of each channel
    meta: dict          # name -> value, without the write time

    @property
    def kernel_set(self):
        return self.meta.get(ATTRIBUTE)


def read_part(path):
    """The header of an EXR part; Unreadable when it is no such file."""
    oiio = _oiio()
    inp = oiio.ImageInput.open(path)
    if not inp:
        raise Unreadable(f"{path}: cannot read: {oiio.geterror() or 'not an image'}")
    try:
        if inp.format_name() != "openexr":
            raise Unreadable(f"{path}: a {inp.format_name()} file, not an EXR (parts are EXR)")
        if inp.seek_subimage(1, 0):
            raise Unreadable(f"{path}: holds several subimages (a part holds one)")
        inp.seek_subimage(0, 0)
        s = inp.spec()
        if s.deep:
            raise Unreadable(f"{path}: a deep image (parts are flat)")
        formats = tuple(str(f) for f in s.channelformats) or (str(s.format),) * s.nchannels
        meta = {a.name: a.value for a in s.extra_attribs if a.name not in IGNORED_KEYS}
        return Part(path=path, window=(s.x, s.y, s.x + s.width, s.y + s.height),
                    full=(s.full_x, s.full_y, s.full_x + s.full_width, s.full_y + s.full_height),
                    channels=tuple(s.channelnames), formats=formats, meta=meta)
    finally:
        inp.close()


def pixels_error(part):
    """Why the part's pixels do not all read (truncated, damaged), or None."""
    buf = _oiio().ImageBuf(part.path)
    if buf.read(0, 0, True):  # every pixel, now
        return None
    return buf.geterror() or "cannot read the pixels"
