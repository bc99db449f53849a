"""A small Python host: configuration, raster table over a dict of arrays, and a logger."""
import logging

import numpy as np


class HostConfig(object):
    """Configuration as a plain object with attributes."""

    def __init__(self, **values):
        self.__dict__.update(values)
        self.stamps = []

    def timestamp(self, text):
        self.stamps.append(text)
        return float(len(self.stamps))

    def createAtmDataFilename(self):
        word = self.aerosolType.lower()[:4]
        season = "winter" if self.midLatitude == "WINTER" else "summer"
        self.atmDataFn = "%s/lut_%s_%s_wv20.atm" % (self.libDir, word, season)


class HostTables(object):
    """Raster table over a dict of NumPy arrays; named bands are its own attributes."""

    SCL, DEM, SLP, ASP, SDW, VIS, AOT, WVP, HAZ, CLS, DDV, HCW, B02 = (
        "SCL", "DEM", "SLP", "ASP", "SDW", "VIS", "AOT", "WVP", "HAZ", "CLS", "DDV", "HCW", "B02")

    def __init__(self, bands=None):
        self.bands = dict(bands or {})
        self.tmp = {}
        self.acMode = False
        self.calls = []

    def hasBand(self, ident):
        self.calls.append(("hasBand", ident))
        return ident in self.bands

    def getBand(self, ident, dtype=None):
        self.calls.append(("getBand", ident))
        a = self.bands[ident]
        return a.astype(dtype) if dtype is not None else a.copy()

    def getBandSize(self, ident):
        a = self.bands[ident if ident in self.bands else self.B02]
        return a.shape[0], a.shape[1], a.dtype.itemsize

    def getDataType(self, ident):
        return self.bands[ident].dtype

    def setBand(self, ident, array):
        self.calls.append(("setBand", ident))
        self.bands[ident] = array

    def setTmpBand(self, number, array):
        self.tmp[number] = array

    def getTmpBand(self, number, dtype):
        return self.tmp[number].astype(dtype)

    def removeAllTmpBands(self):
        self.tmp.clear()


class ListHandler(logging.Handler):
    def __init__(self):
        logging.Handler.__init__(self, logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def messages(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]


_loggers = [0]


def make_logger(name="vqr-test", level=logging.INFO):
    # A logger of its own for every host, so objects of other tests never write to it.
    _loggers[0] += 1
    logger = logging.getLogger("%s-%d" % (name, _loggers[0]))
    logger.handlers[:] = []
    logger.propagate = False
    logger.setLevel(level)
    handler = ListHandler()
    logger.addHandler(handler)
    return logger, handler


CLASS_CODES = dict(noData=0, saturatedDefective=1, darkFeatures=2, cloudShadows=3, vegetation=4,
                   bareSoils=5, water=6, lowProbaClouds=7, medProbaClouds=8, highProbaClouds=9,
                   thinCirrus=10, snowIce=11)


def make_config(logger, resolution=20, **extra):
    values = dict(
        logger=logger, resolution=resolution, sc_lp_blu=0.93,
        AC_Red_Blue_Refl_Ratio=2.0, AC_Swir_22um_Red_Refl_Ratio=0.5, AC_Topo_Corr_Cutoff=65.0,
        AC_Max_Nr_Topo_Iter=3, AC_Limit_Area_Path_Rad_Scale=0, visibility=40.0, altit=0.1,
        adj_km=1.0, wv_thr_cirrus=0.6, dnScale=10000.0,
        aerosolType="RURAL", midLatitude="SUMMER", libDir="/nonexistent",
        solze_arr=np.array([[30.0, 31.0], [32.0, 33.0]]), solaz_arr=np.array([[150.0, 151.0], [152.0, 153.0]]),
        vza_arr=np.array([[4.0, 6.0], [4.0, 6.0]]), vaa_arr=np.array([[100.0, 101.0], [102.0, 103.0]]),
    )
    values.update(CLASS_CODES)
    values.update(extra)
    return HostConfig(**values)


def make_tables(rows=4, cols=6, nbands=13):
    rng = np.random.default_rng(7)
    bands = {b: rng.integers(100, 3000, size=(rows, cols)).astype(np.uint16) for b in range(nbands)}
    bands["B02"] = bands[1]
    bands["SCL"] = np.full((rows, cols), 4, dtype=np.uint8)
    return HostTables(bands)
