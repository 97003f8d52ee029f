"""Run through zqpy: a world map whose only layer is a grid image read from a
map data file that is there when the layer is defined and gone by the time
the map is first drawn. The layer then opens its message box."""

import os
import shutil
import sys
import tempfile

from quorvane import _zqplot as zq


def check(result, what):
    if result is None:
        sys.stderr.write("missing_map_file: %s failed\n" % what)
        sys.exit(1)
    return result


source = os.path.join(os.environ['QUORVANE'], 'data', 'maps', 'test', 'relief.coarse.grid.zmd')
folder = tempfile.mkdtemp()
path = os.path.join(folder, 'gone.grid.zmd')
shutil.copy(source, path)

window = check(zq._zqplot_mainwindow("none", 1), "mainwindow")
frame = check(zq._zqplot_mainwindow_getframe(window), "mainwindow_getframe")
viewport = check(zq._zqplot_viewport(frame), "viewport")
check(zq._zqplot_configure(viewport, "mleft", 40, "mright", 40, "mtop", 50, "mbottom", 50,
                           "fill_frame", "#d8d8e8", "map", "geog", "latr", 0.0, "lonr", 0.0,
                           "range", 360.0), "configure viewport")
world = check(zq._zqplot_map(viewport), "map")
# The definition checks that the file is there; the layer opens it when it
# is first drawn.
check(zq._zqplot_configure(world, "maplayer_definitions",
                           "maplayer_definitions &Arr{\n gone &Arr{\n type grid\n mapdata_source_file %s\n"
                           " zq_layer image\n }\n}\n" % path), "configure maplayer_definitions")
check(zq._zqplot_configure(world, "maplayers", "maplayers &Tbl{\n gone\n}\n"), "configure maplayers")
os.unlink(path)
os.rmdir(folder)

check(zq._zqplot_geometry(window, 50, 50, 800, 460, 0), "geometry")
check(zq._zqplot_show(window), "show")
zq._zqplot_qtmainloop()
zq._zqplot_pymainloop()
