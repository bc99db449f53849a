"""The module as a whole: its names, the class and its four properties, the process lock."""
import os
import re

import VQR_Retrieval as V

# Module functions in source order.
FUNCTIONS = [
    "reverse", "interplin", "interpol", "linear_interpolation", "bilinear_interpolation", "interpol1d",
    "interpol2d", "extrap1d", "smooth", "triang_interpol", "congrid", "median_filter_2d", "regress",
    "fit_coeff", "rebin", "unitmvector", "ksv_cellgradient", "hvx_skyview", "ksv_doshade", "doshadeskv",
    "clear_line", "check_if_finite", "polx1", "polx", "polx2", "polx3", "slice_histogram",
    "threshold_shadow_histo", "get_grid_pos", "time_string", "indexvis", "extrapl", "adjacency_weight",
    "load_wv_tables_summer", "load_wv_tables_winter", "read_wv_trans945_1375", "image_cells",
    "column_subset", "set_nadir_geometry",
]

# Class members in source order (the four properties come right after del_config).
METHODS = [
    "chkBool", "__init__", "get_aerosol_detection", "set_aerosol_detection", "del_aerosol_detection",
    "get_logger", "set_logger", "del_logger", "get_tables", "set_tables", "del_tables", "__exit__",
    "__del__", "get_config", "set_config", "del_config", "checkConfiguration", "calc_rho_cir_app",
    "calc_gamma_cir", "scatter_red_cir", "iterate_scatter_red_cir", "process", "automaticAerosolDetection",
    "calcDratioAerosol", "postprocess", "open_input3", "log_file3", "interpol_lut5", "read_atm_hyper_hx",
    "read3v_atm_hyper_hx", "altit3_atm", "altit3v_atm", "load_sensor_hx_hs", "write_visindex_file_hx",
    "mask_veget_swir_hx", "calcapda", "apda_qualut", "atmprecor", "apda_iter", "atap_lut",
    "wv_retrieval_apda2_constvis", "masking_hx", "masking_hx_skip1", "interp1_hx",
    "scale_path_radiance_wfov", "ref_pixel_wfov", "ref_pixel_vi_map_wfov",
    "write_ddv_map", "ref_pixel_dbv_wfov", "check_negative_refl_wfov", "dtm_flat",
    "dtm_array", "write_output_file_hx", "gap_processing2_hx", "find_vegetation_pixels_vari_hx",
    "prepare_rho_retrieval", "rho_retrieval_step1", "rho_retrieval_step2", "rho_retrieval_step2_skip1",
    "wv_regions_940_1130_hx", "apda1_lut_constvis_hx", "prepare_wv_retrieval", "wv_retrieval_apda1",
    "read_hcw_file", "read_hcw_file_get_cirrus", "read_hcw_file_get_shadow",
    "read_hcw_file_get_cloud_water", "read_hcw_file_get_land", "checkDem", "getClassificationMap",
    "getNodataMap",
]

# The one list of names not built yet; each later change that builds one removes it here.
ABSENT_FUNCTIONS = [
]
ABSENT_METHODS = [
]

# Served by destruction itself: a Python __del__ would report the end of the object twice.
NOT_PYTHON_METHODS = ["__del__"]

PROPERTIES = {
    "tables": "tables's docstring",
    "config": "config's docstring",
    "logger": "logger's docstring",
    "aerosolDetection": "aerosolDetection's docstring",
}


def test_functions_present_unless_listed_absent_in_source_order():
    assert set(ABSENT_FUNCTIONS) <= set(FUNCTIONS)
    present = [name for name in FUNCTIONS if name not in ABSENT_FUNCTIONS]
    for name in present:
        assert callable(getattr(V, name)), name
    for name in ABSENT_FUNCTIONS:
        assert not hasattr(V, name), "%s is built: remove it from ABSENT_FUNCTIONS" % name
    registered = [name for name in vars(V) if name in FUNCTIONS]
    assert registered == present


def test_module_names():
    public = sorted(n for n in vars(V) if not n.startswith("__"))
    expected = sorted([n for n in FUNCTIONS if n not in ABSENT_FUNCTIONS] + ["l"]
                      + (["VQR_Retrieval"] if "__init__" not in ABSENT_METHODS else []))
    assert public == expected


def test_class_members_present_unless_listed_absent_in_source_order():
    cls = V.VQR_Retrieval
    members = [m for m in METHODS if m not in NOT_PYTHON_METHODS]
    present = [m for m in members if m not in ABSENT_METHODS]
    for name in ABSENT_METHODS:
        assert name not in vars(cls), "%s is built: remove it from ABSENT_METHODS" % name
    # __init__ holds the place the type gave it when it was created.
    own = [n for n in vars(cls) if (n in members or n in PROPERTIES) and n != "__init__"]
    assert "__init__" in vars(cls)
    expected = [m for m in present if m != "__init__"]
    at = expected.index("del_config") + 1
    expected[at:at] = list(PROPERTIES)
    assert own == expected


def test_absent_methods_are_the_stages_still_pending_in_the_library():
    pending = os.path.join(os.path.dirname(__file__), "..", "..", "src", "core", "stages_pending.cpp")
    names = re.findall(r"VQR_Retrieval::(\w+)\(", open(pending).read()) if os.path.exists(pending) else []
    assert sorted(set(names)) == sorted(ABSENT_METHODS)


def test_array_print_options():
    import numpy as np
    options = np.get_printoptions()
    assert (options["linewidth"], options["suppress"], options["precision"]) == (160, True, 7)


def test_process_lock():
    assert not V.l.locked()
    with V.l:
        assert V.l.locked()
    V.l.acquire()
    V.l.release()
    assert not V.l.locked()
