"""The binding's version: the library's, whose functions it declares."""
__version__ = "1.1.0"
