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
        self.calls.append(("getDataType", ident))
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

# The instrument's 13 bands counted from 0: centre (um), width (um), solar irradiance, and the
# reflectance of vegetation, bare soil and water for the digital numbers of the test tile.
CENTRE = [0.443, 0.490, 0.560, 0.665, 0.705, 0.740, 0.783, 0.842, 0.865, 0.945, 1.375, 1.610, 2.190]
WIDTH = [0.020, 0.065, 0.035, 0.030, 0.015, 0.015, 0.020, 0.115, 0.020, 0.020, 0.030, 0.090, 0.180]
E0 = [188.4, 195.9, 182.3, 151.3, 142.5, 128.8, 117.5, 104.1, 95.5, 81.2, 36.5, 24.6, 8.6]
VEG = [0.05, 0.045, 0.07, 0.04, 0.10, 0.25, 0.30, 0.32, 0.32, 0.15, 0.004, 0.18, 0.09]
SOIL = [0.10, 0.11, 0.15, 0.20, 0.22, 0.24, 0.25, 0.27, 0.27, 0.14, 0.006, 0.32, 0.28]
WATER = [0.07, 0.06, 0.05, 0.025, 0.02, 0.012, 0.01, 0.008, 0.008, 0.004, 0.002, 0.003, 0.002]
SOLZE = 35.3


def band_set(resolution):
    return [1, 2, 3, 7] if resolution == 10 else [0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12]


def make_config(logger, resolution=20, folder="/nonexistent", **extra):
    """A complete configuration of one tile of the 13-band instrument."""
    bands = band_set(resolution)
    ten = resolution == 10
    values = dict(
        logger=logger, resolution=resolution,
        iwaterwv=0 if ten else 1, icirrus=0, ihaze=0, icl_shadow=0, npref=1, ibrdf=0, dem_unit=0,
        intpol1400=1, intpol725_825=1, intpol760=1, intpol940_1130=1, intpol940_1130_ini=0, iwv_watermask=1,
        rho_retrieval_step2=True, scaling_disabler=0, scaling_limiter=1,
        AC_Aerosol_Type_Ratio_Th=0.1, AC_Cut_Off_Aot_Iter_Vegetation=0.01, AC_Cut_Off_Aot_Iter_Water=0.01,
        AC_Dbv_Ndvi_Th=0.4, AC_Dbv_Nir_Refl_Th=0.35, AC_Dbv_Red_Veget_Tst_Ndvi_Th=0.4,
        AC_Ddv_16um_Refl_Th1=0.10, AC_Ddv_16um_Refl_Th2=0.15, AC_Ddv_16um_Refl_Th3=0.18,
        AC_Ddv_Smooting_Window=100.0, AC_Ddv_Swir_Refl_Th1=0.05, AC_Ddv_Swir_Refl_Th2=0.10,
        AC_Ddv_Swir_Refl_Th3=0.12, AC_Limit_Area_Path_Rad_Scale=0, AC_Max_Nr_Topo_Iter=1, AC_Min_Ddv_Area=2.0,
        AC_Red_Blue_Refl_Ratio=0.5, AC_Red_Ref_Refl_Th=0.15, AC_Rng_Nbhd_Terrain_Corr=0.5, AC_Slope_Th=6.0,
        AC_Swir_22um_Red_Refl_Ratio=0.5, AC_Swir_Refl_Lower_Th=0.01, AC_Swir_Refl_Ndvi_Th=0.1,
        AC_Terrain_Refl_Start=0.1, AC_Topo_Corr_Cutoff=0.6, AC_Topo_Corr_Th=0.05, AC_Vegetation_Index_Th=3.0,
        AC_Wv_Iter_Start_Summer=2.0, AC_Wv_Iter_Start_Winter=0.5,
        d2=1.0, visibility=40.0, altit=0.1, pixelsize=resolution, adj_km=1.0, cellsize=1.0, smooth_wvmap=100.0,
        thr_g=0.25, solze=SOLZE, solaz=150.75, thv=4.75, phiv=103.0, min_sc_blu=0.9, max_sc_blu=1.1,
        sc_lp_blu=1.0, wv_thr_cirrus=600.0, dnScale=10000.0,
        acquisitionDate="2026-06-15", midLatitude="SUMMER", aerosolType="RURAL",
        wvlsen=[CENTRE[b] for b in bands], fwhm=[WIDTH[b] for b in bands], e0=[E0[b] for b in bands],
        c0=[0.0 for b in bands],
        c1=[E0[b] * np.cos(np.radians(SOLZE)) / np.pi / 10000.0 for b in bands],
        wl940a=[0.85, 1.02], wl1130a=[1.05, 1.25], wl1400a=[1.31, 1.49], wl1900a=[1.77, 1.97],
        ch940=[0, 0, 0, 0, 0, 0] if ten else [8, 8, 9, 9, 0, 0],
        solze_arr=np.array([[35.0, 35.2], [35.4, 35.6]]), solaz_arr=np.array([[150.0, 150.5], [151.0, 151.5]]),
        vza_arr=np.array([[2.0, 7.0], [2.5, 7.5]]), vaa_arr=np.array([[100.0, 105.0], [101.0, 106.0]]),
        libDir=folder, atmDataFn=folder + "/lut_rura_summer_wv20.atm", configFn="VQR_Config.xml",
        fnInput="TILE_T32TPS", VQR_UP_DIR=folder, VQR_TILE_ID="T32TPS",
    )
    values.update(CLASS_CODES)
    values.update(extra)
    return HostConfig(**values)


def make_tables(rows=8, cols=12, resolution=20):
    """Vegetation with a bare-soil block, a water block and a no-data corner pixel."""
    scl = np.full((rows, cols), 4, dtype=np.uint8)
    scl[:rows // 4, cols - cols // 4:] = 5
    scl[rows - rows // 4:, :cols // 4] = 6
    scl[0, 0] = 0
    r, c = np.mgrid[0:rows, 0:cols]
    texture = (r * 7 + c * 3) % 41 - 20.0

    def dn(band):
        refl = np.where(scl == 5, SOIL[band], np.where(scl == 6, WATER[band], VEG[band]))
        a = np.round(refl * 10000.0 + 200.0 + texture).astype(np.uint16)
        a[scl == 0] = 0
        return a

    bands = {b: dn(b) for b in band_set(resolution)}
    bands[HostTables.B02] = dn(1)
    bands[HostTables.SCL] = scl
    return HostTables(bands)
