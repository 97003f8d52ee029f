# Run by zqpy: prints where the bootstrap found the module.
print(_zqplot.__file__)
