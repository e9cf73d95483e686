"""Reads or edits a PSD file with psd-tools, for the PSD interoperability tests.

probe FILE OUTDIR [composed]: prints one JSON object describing the document (its resolution, the
image resources it holds with the SHA-256 of its colour profile and its guides, the warnings the
reader logged) and its layers (bottom first; locks: the lock flags, -1 for none) and writes OUTDIR/layer<i>.png (each
layer's straight pixels over its box; with "composed" also composed<i>.png, the same with its mask
applied, over the whole canvas: half of a probe's time, so only where a test reads it),
OUTDIR/composite.png (the file's merged image), OUTDIR/merged.png (the same with the
transparency psd-tools finds for it) and OUTDIR/rendered.png (the layers composited by psd-tools).
viewports FILE OUTDIR BOX...: writes OUTDIR/viewport<i>.png, psd-tools' composite of each box
("left,top,right,bottom") of the canvas alone, for canvases too large to composite whole.
edit FILE OUT: changes the first layer as another program would (a name held only in the
unicode block, an offset, hidden, opacity 64, colour dodge) and saves the result to OUT.
colour FILE...: prints one JSON object a file, a line each, telling the colour of a saved PSD
(psd-tools: its colour mode number and channel count) or PNG (Pillow: its mode, "L", "LA", "RGB" or
"RGBA"), with the SHA-256 of the colour profile it carries ("" for none).
png OUT MODE PROFILE [WIDTH HEIGHT]: writes with Pillow a PNG of the mode ("LA" or "RGBA"), 40 x 30
unless told, a ramp of grey or colour under a ramp of alpha, carrying the bytes of the file PROFILE
as its colour profile.
"""
import hashlib
import json
import logging
import os
import sys

from psd_tools import PSDImage
from psd_tools.constants import BlendMode, Resource, Tag


class Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.WARNING)
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def probe(path, outdir, composed):
    warnings = Collect()
    logging.getLogger("psd_tools").addHandler(warnings)
    psd = PSDImage.open(path)
    header = psd._record.header
    resolution = psd.image_resources.get_data(Resource.RESOLUTION_INFO)
    profile = psd.image_resources.get_data(Resource.ICC_PROFILE)
    guides = psd.image_resources.get_data(Resource.GRID_AND_GUIDES_INFO)
    layers = []
    for i, layer in enumerate(psd.descendants()):
        record = layer._record
        locks = record.tagged_blocks.get_data(Tag.PROTECTED_SETTING) if record.tagged_blocks else None
        layers.append({
            "name": layer.name,
            "pascal": record.name,
            "visible": layer.visible,
            "opacity": layer.opacity,
            "blend": layer.blend_mode.value.decode("latin-1"),
            "protected": bool(record.flags.transparency_protected),
            "locks": -1 if locks is None else int(locks),
            "box": [layer.left, layer.top, layer.right, layer.bottom],
            "channels": [int(c.id) for c in record.channel_info],
        })
        image = layer.topil()
        if image is not None:
            image.convert("RGBA").save(os.path.join(outdir, "layer%d.png" % i))
            if composed:
                layer.composite(viewport=psd.viewbox).convert("RGBA").save(
                    os.path.join(outdir, "composed%d.png" % i))
    merged = psd.topil()
    merged.convert("RGB").save(os.path.join(outdir, "composite.png"))
    merged.convert("RGBA").save(os.path.join(outdir, "merged.png"))
    psd.composite(force=True).convert("RGBA").save(os.path.join(outdir, "rendered.png"))
    print(json.dumps({
        "width": psd.width, "height": psd.height, "depth": int(header.depth),
        "mode": int(header.color_mode), "channels": int(header.channels), "layers": layers,
        "resolution": resolution.horizontal / 65536.0 if resolution else 0,
        "resources": sorted(int(key) for key in psd.image_resources.keys()),
        "profile": hashlib.sha256(profile).hexdigest() if profile else "",
        "guides": [[int(location), int(direction)] for location, direction in guides.data] if guides else [],
        "warnings": warnings.messages,
    }, ensure_ascii=True))


def viewports(path, outdir, boxes):
    psd = PSDImage.open(path)
    for i, box in enumerate(boxes):
        viewport = tuple(int(v) for v in box.split(","))
        psd.composite(viewport=viewport, force=True).convert("RGBA").save(
            os.path.join(outdir, "viewport%d.png" % i))


def edit(path, out):
    psd = PSDImage.open(path)
    layer = list(psd)[0]
    record = layer._record
    record.tagged_blocks.set_data(Tag.UNICODE_LAYER_NAME, "Ciel étoilé")
    record.name = "x"
    layer.offset = (12, 7)
    layer.visible = False
    layer.opacity = 64
    layer.blend_mode = BlendMode.COLOR_DODGE
    psd.save(out)


def colour(path):
    def sha(profile):
        return hashlib.sha256(profile).hexdigest() if profile else ""
    if path.lower().endswith(".psd"):
        psd = PSDImage.open(path)
        header = psd._record.header
        print(json.dumps({"mode": int(header.color_mode), "channels": int(header.channels),
                          "profile": sha(psd.image_resources.get_data(Resource.ICC_PROFILE))}))
        return
    from PIL import Image
    with Image.open(path) as image:
        image.load()
        print(json.dumps({"mode": image.mode, "profile": sha(image.info.get("icc_profile"))}))


def png(out, mode, profile_path, width=40, height=30):
    from PIL import Image
    with open(profile_path, "rb") as f:
        profile = f.read()
    image = Image.new(mode, (width, height))
    for y in range(height):
        for x in range(width):
            alpha = 55 + 200 * x // width
            if mode == "LA":
                image.putpixel((x, y), (255 * y // height, alpha))
            else:
                image.putpixel((x, y), (255 * x // width, 255 * y // height, 200 - 160 * x // width, alpha))
    image.save(out, icc_profile=profile)


if __name__ == "__main__":
    if sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3], sys.argv[4:] == ["composed"])
    elif sys.argv[1] == "colour":
        for path in sys.argv[2:]:
            colour(path)
    elif sys.argv[1] == "png":
        png(sys.argv[2], sys.argv[3], sys.argv[4], *[int(v) for v in sys.argv[5:7]])
    elif sys.argv[1] == "viewports":
        viewports(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        edit(sys.argv[2], sys.argv[3])
