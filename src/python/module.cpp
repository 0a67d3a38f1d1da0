#define PY_SSIZE_T_CLEAN
#include <Python.h>

static PyModuleDef ombrel_module = {PyModuleDef_HEAD_INIT, "ombrel_core", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr};

PyMODINIT_FUNC PyInit_ombrel_core() { return PyModule_Create(&ombrel_module); }
