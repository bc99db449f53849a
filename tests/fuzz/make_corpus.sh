#!/usr/bin/env bash
# Regenerates the seed inputs of tests/fuzz/corpus/ from the project's own tools (a build in
# build/). Inputs that once failed are kept there under names starting with "crash-" or "oom-"; this
# script never removes them.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/bin
out=tests/fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$out"/{lut_file,file_config,pyformat,raster_table}

"$bin"/vqr-make-scene tiny "$tmp/scene" >/dev/null

# Look-up tables: 2 bytes of band count and axes, 8 bytes of a size, then the file.
"$bin"/vqr-make-lut --out "$tmp" --bands 0.49 --views 1 --wv 2.0 --name one.atm >/dev/null
/usr/bin/python3 - "$tmp/one.atm" "$out/lut_file" <<'PY'
import struct, sys, random
data = open(sys.argv[1], "rb").read()
out = sys.argv[2]
def put(name, head, body):
    open(out + "/" + name, "wb").write(bytes(head) + body)
put("seed-real-1band-1view", [0, 0] + list(struct.pack("<q", len(data))), data)
put("seed-real-truncated", [0, 0] + list(struct.pack("<q", -1)), data[:len(data) - 5])
rnd = random.Random(7)
# Small axes (byte 1): nalt = 1 + (b & 1), nzen = 1 + (b >> 1 & 3), nvis = 1 + (b >> 3 & 3).
for b1, nrefl1, nview in ((0x0b, 1, 1), (0x0b, 2, 2), (0x01, 1, 3), (0x1f, 1, 2)):
    nalt, nzen, nvis = 1 + (b1 & 1), 1 + (b1 >> 1 & 3), 1 + (b1 >> 3 & 3)
    n = nrefl1 * nvis * nzen * (2 + nalt * (6 + 11 * (nview - 1)))
    body = b"".join(struct.pack(">f", rnd.uniform(0, 1)) for _ in range(n))
    put("seed-small-%02x-%d-%d" % (b1, nrefl1, nview), [nrefl1 - 1, b1] + list(struct.pack("<q", 2**63 - 1)), body)
PY

# Configuration: the tiny scene's file, one with a key of the wrong kind, one cut short.
cp "$tmp/scene/config.yaml" "$out/file_config/seed-tiny.yaml"
sed 's/^resolution: 20$/resolution: "twenty"/' "$tmp/scene/config.yaml" >"$out/file_config/seed-wrong-kind.yaml"
head -c 1500 "$tmp/scene/config.yaml" >"$out/file_config/seed-cut.yaml"

# Formats: the text up to a lone backslash, then the values (see fuzz_pyformat.cpp).
printf '%s\\ \x03\x03\x02\x07\x01\x02\x03\x04\x05\x06\x07\x08' 'aot %.3f at %d km, %s%%' >"$out/pyformat/seed-mixed"
printf '%s\\ \x05' '%(name)s %-8.2e %+05d %x %o %c %r' >"$out/pyformat/seed-directives"
printf '%s\\ \x01\x04abc' '%s' >"$out/pyformat/seed-text"

# Rasters: 1 byte choosing the reference band, then a GeoTIFF.
for f in B10 SCL; do
  { printf '\x01'; cat "$tmp/scene/input/$f.tif"; } >"$out/raster_table/seed-$f"
done
for t in Float32 Int16 Float64; do
  gdal_translate -q -ot "$t" -srcwin 0 0 2 3 "$tmp/scene/input/B02.tif" "$tmp/$t.tif"
  { printf '\x00'; cat "$tmp/$t.tif"; } >"$out/raster_table/seed-$t-3x2"
done
du -sh "$out"
