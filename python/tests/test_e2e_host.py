"""The tiny synthetic tile run through the module by a Python host (configuration object,
raster table over NumPy arrays, logging.Logger), as a processing chain calls it: the rasters
it sets are bit for bit those the command-line run writes."""
import logging
import os
import shutil
import subprocess
import time

import numpy as np
import pytest

import VQR_Retrieval as V
from pyhost import ListHandler

gdal = pytest.importorskip("osgeo.gdal")
yaml = pytest.importorskip("yaml")

BIN = os.path.join(os.path.dirname(os.path.abspath(V.__file__)), "..", "bin")
# Band numbers 0-12 of the instrument and the files the command-line host reads them from.
STEMS = ["B01", "B02", "B03", "B04", "B05", "B06", "B07", "B08", "B8A", "B09", "B10", "B11", "B12"]
NAMED = ["SCL", "DEM", "SLP", "ASP", "SDW", "VIS", "AOT", "WVP", "HAZ", "CLS", "DDV", "HCW"]
PATH_KEYS = ("libDir", "VQR_UP_DIR", "atmDataFn")


def read_tif(path):
    ds = gdal.Open(path)
    a = ds.GetRasterBand(1).ReadAsArray()
    ds = None
    return a


class YamlConfig(object):
    """The scene's configuration file as a plain object, paths taken from the file's folder."""

    def __init__(self, path, logger):
        with open(path) as f:
            values = yaml.safe_load(f)
        base = os.path.dirname(os.path.abspath(path))
        self._start = time.time()
        for key, value in values.items():
            if key in ("inputDir", "outputDir"):
                continue  # the host's own folders
            if key in PATH_KEYS:
                value = os.path.join(base, value)
            elif isinstance(value, list) and value and isinstance(value[0], list):
                value = np.array(value, dtype=np.float64)
            setattr(self, key, value)
        self.logger = logger
        if not hasattr(self, "atmDataFn"):
            self.createAtmDataFilename()

    def timestamp(self, text):
        elapsed = time.time() - self._start
        self.logger.info("%s [%.2f s]" % (text, elapsed))
        return elapsed

    def createAtmDataFilename(self):
        word = {"RURAL": "rura", "MARITIME": "mari"}[self.aerosolType]
        season = {"SUMMER": "summer_wv20", "WINTER": "winter_wv04"}[self.midLatitude]
        self.atmDataFn = os.path.join(self.libDir, "lut_%s_%s.atm" % (word, season))


class ArrayTables(object):
    """Raster table over NumPy arrays read from the input folder; set bands stay in memory."""

    def __init__(self, folder):
        self.folder = folder
        self.bands = {}
        self.set = {}
        self.tmp = {}
        self.acMode = False
        for name in NAMED + ["B02"]:
            setattr(self, name, name)

    def _stem(self, ident):
        return STEMS[ident] if isinstance(ident, int) else ident

    def _array(self, ident):
        stem = self._stem(ident)
        if stem in self.set:
            return self.set[stem]
        if stem not in self.bands:
            self.bands[stem] = read_tif(os.path.join(self.folder, stem + ".tif"))
        return self.bands[stem]

    def hasBand(self, ident):
        stem = self._stem(ident)
        return stem in self.set or os.path.exists(os.path.join(self.folder, stem + ".tif"))

    def getBand(self, ident, dtype=None):
        a = self._array(ident)
        return a.astype(dtype) if dtype is not None else a.copy()

    def getBandSize(self, ident):
        a = self._array(ident)
        return a.shape[0], a.shape[1], 1

    def getDataType(self, ident):
        return self._array(ident).dtype

    def setBand(self, ident, array):
        self.set[self._stem(ident)] = np.array(array, copy=True)

    def setTmpBand(self, number, array):
        self.tmp[number] = np.array(array, copy=True)

    def getTmpBand(self, number, dtype):
        return self.tmp[number].astype(dtype)

    def removeAllTmpBands(self):
        self.tmp.clear()


def test_python_host_run_matches_the_command_line_run(tmp_path):
    make_scene = os.path.join(BIN, "vqr-make-scene")
    retrieval = os.path.join(BIN, "vqr-retrieval")
    if not (os.path.exists(make_scene) and os.path.exists(retrieval)):
        pytest.skip("the command-line tools are not built")
    cli = str(tmp_path / "cli")
    subprocess.run([make_scene, "tiny", cli], check=True, stdout=subprocess.DEVNULL)
    py = str(tmp_path / "py")
    shutil.copytree(cli, py)
    run = subprocess.run([retrieval, "run", os.path.join(cli, "config.yaml")], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    assert run.returncode == 0, run.stderr[-2000:]

    logger = logging.getLogger("vqr-e2e-host")
    logger.handlers[:] = []
    logger.propagate = False
    logger.setLevel(logging.INFO)
    handler = ListHandler()
    logger.addHandler(handler)
    config = YamlConfig(os.path.join(py, "config.yaml"), logger)
    tables = ArrayTables(os.path.join(py, "input"))
    V.VQR_Retrieval(config, tables).process()
    assert handler.messages(logging.CRITICAL) == []

    written = sorted(f[:-4] for f in os.listdir(os.path.join(cli, "output")) if f.endswith(".tif"))
    assert "WVP" in written
    assert sorted(tables.set) == written
    for stem in written:
        expected = read_tif(os.path.join(cli, "output", stem + ".tif"))
        got = tables.set[stem]
        assert got.dtype == expected.dtype, stem
        assert got.shape == expected.shape, stem
        assert np.array_equal(got, expected), "%s differs in %d pixels" % (stem, np.count_nonzero(got != expected))
    # The same progress lines, in the same order.
    progress = [m.rsplit(" [", 1)[0] for m in handler.messages(logging.INFO) if m.startswith("VQR_Retrieval: ")
                and m.endswith(" s]")]
    cli_progress = [line.split("INFO    ", 1)[1].rsplit(" [", 1)[0] for line in run.stderr.splitlines()
                    if "INFO    VQR_Retrieval: " in line and line.endswith(" s]")]
    assert progress == cli_progress
