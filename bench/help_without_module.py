"""Lets a bench script print its --help in a tree without a built module.

The scripts import the module (and the example front end, which imports it)
before they parse their arguments. Asked for their help alone, with the
module not importable, they import an empty stand-in in its place: argparse
prints the help and ends the script before anything reads the module.
"""
import sys
import types


def allow(*names):
    """Stand-ins for the modules of `names` that cannot be imported, when the
    command line asks for the help (-h or --help)."""
    if not {"-h", "--help"} & set(sys.argv[1:]):
        return
    for name in names:
        try:
            __import__(name)
        except ImportError:
            sys.modules[name] = types.ModuleType(name)
