"""Reads or edits a PSD file with psd-tools, for the PSD interoperability tests.

probe FILE OUTDIR: prints one JSON object describing the document and its layers (bottom
first) and writes OUTDIR/layer<i>.png (each layer's straight pixels over its box) and
OUTDIR/composite.png.
edit FILE OUT: changes the first layer as another program would (a name held only in the
unicode block, an offset, hidden, opacity 64, colour dodge) and saves the result to OUT.
"""
import json
import os
import sys

from psd_tools import PSDImage
from psd_tools.constants import BlendMode, Tag


def probe(path, outdir):
    psd = PSDImage.open(path)
    header = psd._record.header
    layers = []
    for i, layer in enumerate(psd):
        record = layer._record
        layers.append({
            "name": layer.name,
            "pascal": record.name,
            "visible": layer.visible,
            "opacity": layer.opacity,
            "blend": layer.blend_mode.value.decode("latin-1"),
            "protected": bool(record.flags.transparency_protected),
            "box": [layer.left, layer.top, layer.right, layer.bottom],
            "channels": [int(c.id) for c in record.channel_info],
        })
        image = layer.topil()
        if image is not None:
            image.convert("RGBA").save(os.path.join(outdir, "layer%d.png" % i))
    psd.topil().convert("RGB").save(os.path.join(outdir, "composite.png"))
    print(json.dumps({
        "width": psd.width, "height": psd.height, "depth": int(header.depth),
        "mode": int(header.color_mode), "channels": int(header.channels), "layers": layers,
    }, ensure_ascii=True))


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


if __name__ == "__main__":
    if sys.argv[1] == "probe":
        probe(sys.argv[2], sys.argv[3])
    else:
        edit(sys.argv[2], sys.argv[3])
