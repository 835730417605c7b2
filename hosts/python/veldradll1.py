"""VELDRADLL1 from Python, by ctypes alone.

    import veldradll1
    scales = veldradll1.Library()          # libVELDRADLL1.so.1 or VELDRADLL1.dll
    log_name = scales.send_plu_file("scales.txt", "products.csv")

Every export is one method taking Python types. Texts go to the library as
bytes: str arguments are encoded for the platform (the ANSI code page on
Windows, the file-system encoding elsewhere), bytes pass unchanged, None is
the empty text. Texts come back as str; the buffer the library returned is
always given back with VeldraReleaseBuffer, never freed by Python.

The library works in the process's current directory: "./dll_config_files/"
and "./log_files/" must be there (see docs/hosts.md).
"""

import ctypes
import json
import os
import sys

__all__ = ["Library", "read_job_log", "default_library_name", "INT32_MIN", "INT32_MAX"]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

_ON_WINDOWS = sys.platform == "win32"


def default_library_name():
    """The library's file name: $VELDRADLL1_LIBRARY when set, else the
    platform's name, found by the system's usual search."""
    configured = os.environ.get("VELDRADLL1_LIBRARY")
    if configured:
        return configured
    return "VELDRADLL1.dll" if _ON_WINDOWS else "libVELDRADLL1.so.1"


def _encode(text):
    """An argument as the library reads it: NUL-terminated ANSI bytes."""
    if text is None:
        return None
    if isinstance(text, bytes):
        return text
    if isinstance(text, os.PathLike):
        text = os.fspath(text)
        if isinstance(text, bytes):
            return text
    if _ON_WINDOWS:
        return text.encode("mbcs")
    return os.fsencode(text)


def _int32(value, name):
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError("%s must be an int" % name)
    if not INT32_MIN <= value <= INT32_MAX:
        raise OverflowError("%s does not fit a 32-bit int: %d" % (name, value))
    return value


class Library:
    """One loaded VELDRADLL1. Each job method runs the whole job on the
    calling thread and returns what the export returned, as str."""

    # The log names are ASCII; a transaction answer is the scale's text,
    # which scales send as UTF-8 JSON.
    answer_encoding = "utf-8"

    def __init__(self, path=None):
        path = path or default_library_name()
        # stdcall exports on 32-bit Windows; the C convention elsewhere.
        loader = ctypes.WinDLL if _ON_WINDOWS else ctypes.CDLL
        self._lib = loader(path)
        self.path = path
        text = ctypes.c_char_p
        integer = ctypes.c_int
        self._declare("SendPluFile", [text, text])
        self._declare("SendPluJsonData", [text, text])
        self._declare("SendPreKey", [text, text])
        self._declare("SendPrintFormat", [text, text, integer])
        self._declare("DeletePlu", [text, integer])
        self._declare("RecycleReport", [text, text, text])
        self._declare("GetTransactionInformation", [text] * 6 + [integer])
        for name in ("sum", "sum1"):
            function = getattr(self._lib, name)
            function.argtypes = [integer, integer]
            function.restype = integer
        # c_void_p, not c_char_p: the pointer itself has to go back.
        self._lib.VeldraReleaseBuffer.argtypes = [ctypes.c_void_p]
        self._lib.VeldraReleaseBuffer.restype = None

    def _declare(self, name, argtypes):
        function = getattr(self._lib, name)
        function.argtypes = argtypes
        # A plain address: c_char_p would copy the text and drop the pointer.
        function.restype = ctypes.c_void_p

    def _release(self, address):
        self._lib.VeldraReleaseBuffer(address)

    def _text_result(self, address, encoding):
        """Copies a returned buffer into a str and releases the buffer."""
        if not address:
            return None
        try:
            return ctypes.string_at(address).decode(encoding, errors="replace")
        finally:
            self._release(address)

    def _job(self, name, *arguments):
        return self._text_result(getattr(self._lib, name)(*arguments), "ascii")

    def send_plu_file(self, ip_list_path, plu_file_path):
        """Products to every scale, packed raw; returns the job log's name."""
        return self._job("SendPluFile", _encode(ip_list_path), _encode(plu_file_path))

    def send_plu_json_data(self, ip_list_path, plu_file_path):
        """Products to every scale, one JSON message each; the log's name."""
        return self._job("SendPluJsonData", _encode(ip_list_path), _encode(plu_file_path))

    def send_pre_key(self, ip_list_path, mapping_file_path):
        """Preset-key assignments from a JSON mapping file; the log's name."""
        return self._job("SendPreKey", _encode(ip_list_path), _encode(mapping_file_path))

    def send_print_format(self, ip_list_path, format_file_path, format_no):
        """A label print format as number format_no; the log's name."""
        return self._job("SendPrintFormat", _encode(ip_list_path), _encode(format_file_path),
                         _int32(format_no, "format_no"))

    def delete_plu(self, ip_list_path, plu_no):
        """Deletes PLU plu_no from every scale; the log's name."""
        return self._job("DeletePlu", _encode(ip_list_path), _int32(plu_no, "plu_no"))

    def recycle_report(self, ip_list_path, start_date, end_date):
        """The first scale's report data into ./report_data/; the log's name."""
        return self._job("RecycleReport", _encode(ip_list_path), _encode(start_date),
                         _encode(end_date))

    def get_transaction_information(self, ip_list_path, name, start_date, end_date,
                                    start_time, end_time, no_flag):
        """The first scale's transaction data: its answer text, empty when the
        request failed (the job log tells why)."""
        address = self._lib.GetTransactionInformation(
            _encode(ip_list_path), _encode(name), _encode(start_date), _encode(end_date),
            _encode(start_time), _encode(end_time), _int32(no_flag, "no_flag"))
        return self._text_result(address, self.answer_encoding)

    def sum(self, a, b):
        """The 32-bit sum of a and b, wrapping on overflow."""
        return self._lib.sum(_int32(a, "a"), _int32(b, "b"))

    def sum1(self, a, b):
        """The same as sum."""
        return self._lib.sum1(_int32(a, "a"), _int32(b, "b"))


def read_job_log(log_name, directory="log_files"):
    """The last JSON document of a job log (two jobs of one kind in the same
    second append to one file), or None when the job wrote none."""
    path = os.path.join(directory, log_name)
    try:
        with open(path, "rb") as log:
            text = log.read().decode("utf-8", errors="replace")
    except FileNotFoundError:
        return None
    decoder = json.JSONDecoder()
    position, last = 0, None
    while True:
        while position < len(text) and text[position].isspace():
            position += 1
        if position >= len(text):
            return last
        last, position = decoder.raw_decode(text, position)


if __name__ == "__main__":
    # python3 veldradll1.py IP_LIST PLU_NO: deletes one PLU, prints the outcome.
    if len(sys.argv) != 3:
        print("usage: veldradll1.py IP_LIST PLU_NO", file=sys.stderr)
        sys.exit(64)
    library = Library()
    name = library.delete_plu(sys.argv[1], int(sys.argv[2]))
    document = read_job_log(name)
    print(name, document["status_message"] if document else "(no log written)")
    sys.exit(0 if document and document["status_code"] == 0 else 1)
