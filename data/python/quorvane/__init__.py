# The Python modules of the toolkit: _zqplot (plotting) and _xv (event
# cache). They run inside zqpy, which provides the graphics server.
