# The Python modules of the toolkit: _zqplot (plotting) and _xv (event
# cache). _zqplot runs inside zqpy, which provides Qt and the graphics
# server; _xv also loads in a plain python3.
import importlib.machinery
import sys

_PLOTTING = __name__ + '._zqplot'


class _PlottingLoader(importlib.machinery.ExtensionFileLoader):
    """Loads _zqplot. Outside zqpy the Qt and graphics-server symbols it
    takes from its host are missing, and the loader's own error names one
    of them; the error says where plotting scripts run instead, and keeps
    the loader's text."""

    def create_module(self, spec):
        try:
            return super().create_module(spec)
        except ImportError as error:
            if 'undefined symbol' not in str(error):
                raise
            raise ImportError('%s: plotting scripts run through zqpy (zqpy script.py), which provides Qt and the '
                              'graphics server; a plain python3 loads only %s._xv (%s)'
                              % (spec.name, __name__, error), name=spec.name, path=spec.origin) from None


class _PlottingFinder:
    @staticmethod
    def find_spec(fullname, path=None, target=None):
        if fullname != _PLOTTING:
            return None
        spec = importlib.machinery.PathFinder.find_spec(fullname, path)
        if spec is not None and type(spec.loader) is importlib.machinery.ExtensionFileLoader:
            spec.loader = _PlottingLoader(fullname, spec.origin)
        return spec


sys.meta_path.insert(0, _PlottingFinder)
