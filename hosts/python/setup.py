"""The wheel's platform tag: the module is plain Python, but the library it
carries is for one platform, named by VELDRA_WHEEL_PLATFORM (linux_x86_64 or
win32). Any Python 3 can load it through ctypes, hence py3-none-<platform>."""

import os

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel


class PlatformWheel(bdist_wheel):
    def get_tag(self):
        return "py3", "none", os.environ["VELDRA_WHEEL_PLATFORM"]


setup(cmdclass={"bdist_wheel": PlatformWheel})
