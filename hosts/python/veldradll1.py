"""VELDRADLL1 from Python, by ctypes alone.

    import veldradll1
    scales = veldradll1.Library()          # libVELDRADLL1.so.1 or VELDRADLL1.dll
    log_name = scales.send_plu_file("scales.txt", "products.csv")

Every export is one method taking Python types. Texts go to the library as
bytes: str arguments are encoded for the platform (the ANSI code page on
Windows, the file-system encoding elsewhere), bytes pass unchanged, None is
the empty text. Texts come back as str; the buffer the library returned is
always given back with VeldraReleaseBuffer, never freed by Python.

The blocking methods work in the process's current directory:
"./dll_config_files/" and "./log_files/" must be there (see docs/hosts.md).
A Job runs one job on library threads in a work directory of its own:

    job = veldradll1.Job(scales, "/srv/shop1", progress=print)
    job.start("SendPluFile", "scales.txt", "products.csv")
    for step in job.steps():               # or only the progress callback
        ...
    job.wait(timeout=60)                   # or job.cancel()
    for scale in job.report()["scales"]:
        print(scale["address"], scale["reason"])
"""

import collections
import ctypes
import json
import os
import queue
import sys
import threading

__all__ = ["Library", "Job", "Step", "PHASES", "read_job_log", "default_library_name",
           "INT32_MIN", "INT32_MAX"]

INT32_MIN = -(2**31)
INT32_MAX = 2**31 - 1

_ON_WINDOWS = sys.platform == "win32"


def default_library_name():
    """The library's file name: $VELDRADLL1_LIBRARY when set, else the one
    installed with this module (the wheel carries it beside this file), else
    the platform's name, found by the system's usual search."""
    configured = os.environ.get("VELDRADLL1_LIBRARY")
    if configured:
        return configured
    name = "VELDRADLL1.dll" if _ON_WINDOWS else "libVELDRADLL1.so.1"
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), name)
    return bundled if os.path.isfile(bundled) else name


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


def _decode_host(raw):
    """A text the host gave the library (an address, a path), back as str."""
    if raw is None:
        return None
    if _ON_WINDOWS:
        return raw.decode("mbcs", errors="replace")
    return os.fsdecode(raw)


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
        # The job functions, in libraries from 1.1.0 on.
        self.has_jobs = hasattr(self._lib, "VeldraCreateJob")
        if self.has_jobs:
            self._declare_jobs()

    def _declare_jobs(self):
        text, integer, handle = ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p
        signatures = {
            "VeldraGetVersion": ([], text),
            "VeldraCreateJob": ([text], handle),
            "VeldraSetJobProgressCallback": ([handle, _PROGRESS, handle], integer),
            "VeldraSetJobLineCallback": ([handle, _LINE, handle], integer),
            "VeldraSetJobCompletionCallback": ([handle, _COMPLETION, handle], integer),
            "VeldraWaitJob": ([handle, integer], integer),
            "VeldraCancelJob": ([handle], None),
            # Texts owned by the job: c_char_p copies them, which is right here.
            "VeldraGetJobResult": ([handle], ctypes.c_void_p),
            "VeldraGetJobReport": ([handle], ctypes.c_void_p),
            "VeldraReleaseJob": ([handle], None),
        }
        for job, (argtypes, _) in _JOB_STARTS.items():
            signatures["VeldraStart" + job] = ([handle] + argtypes, integer)
        for name, (argtypes, restype) in signatures.items():
            function = getattr(self._lib, name)
            function.argtypes = argtypes
            function.restype = restype

    def version(self):
        """The loaded library's version ("1.1.0"); "1.0.0" for a library
        without the job functions, which has no version export."""
        if not self.has_jobs:
            return "1.0.0"
        return self._lib.VeldraGetVersion().decode("ascii")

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


# The library's callback types: stdcall on 32-bit Windows, as its exports.
_FUNCTYPE = ctypes.WINFUNCTYPE if _ON_WINDOWS else ctypes.CFUNCTYPE
_PROGRESS = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_int,
                      ctypes.c_int)
_LINE = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_char_p)
_COMPLETION = _FUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)

# The seven jobs a Job can run: the arguments after the job handle, and how
# each Python argument becomes one.
_TEXT, _INT = ctypes.c_char_p, ctypes.c_int
_JOB_STARTS = {
    "SendPluFile": ([_TEXT, _TEXT], ["ip_list_path", "plu_file_path"]),
    "SendPluJsonData": ([_TEXT, _TEXT], ["ip_list_path", "plu_file_path"]),
    "SendPreKey": ([_TEXT, _TEXT], ["ip_list_path", "mapping_file_path"]),
    "SendPrintFormat": ([_TEXT, _TEXT, _INT], ["ip_list_path", "format_file_path", "format_no"]),
    "DeletePlu": ([_TEXT, _INT], ["ip_list_path", "plu_no"]),
    "RecycleReport": ([_TEXT, _TEXT, _TEXT], ["ip_list_path", "start_date", "end_date"]),
    "GetTransactionInformation": ([_TEXT] * 6 + [_INT],
                                  ["ip_list_path", "name", "start_date", "end_date",
                                   "start_time", "end_time", "no_flag"]),
}

# The phases of one scale, by the numbers the progress callback gives.
PHASES = ("connecting", "sending", "receiving", "done")

Step = collections.namedtuple("Step", "address phase acknowledged total")
Step.__doc__ = """One progress call: the scale's IP list entry, its phase (a name of
PHASES), and the data frames it acknowledged of the transfer's total."""


class _Watch:
    """What a job's ctypes callbacks call into: the host's callbacks, the
    steps not yet read and the job's end. Kept apart from the Job so that the
    library's references to it form no cycle with the Job."""

    # Set on a library thread while it runs one of these callbacks.
    inside = threading.local()

    def __init__(self, progress, line):
        self.user_progress, self.user_line = progress, line
        self.steps = None
        self.ended = threading.Event()
        self.errors = []
        self.functions = (_PROGRESS(self.on_progress), _LINE(self.on_line),
                          _COMPLETION(self.on_completion))

    def on_progress(self, _user_data, address, phase, acknowledged, total):
        _Watch.inside.active = True
        try:
            step = Step(_decode_host(address),
                        PHASES[phase] if 0 <= phase < len(PHASES) else phase,
                        acknowledged, total)
            if self.steps is not None:
                self.steps.put(step)
            if self.user_progress is not None:
                self.user_progress(step)
        except BaseException as error:  # handed to wait()
            self.errors.append(error)
        finally:
            _Watch.inside.active = False

    def on_line(self, _user_data, raw):
        _Watch.inside.active = True
        try:
            self.user_line(raw.decode("gbk", errors="replace"))
        except BaseException as error:
            self.errors.append(error)
        finally:
            _Watch.inside.active = False

    def on_completion(self, _user_data, _job):
        _Watch.inside.active = True
        try:
            if self.steps is not None:
                self.steps.put(None)
            self.ended.set()
        finally:
            _Watch.inside.active = False


class Job:
    """One job on library threads, bound to a work directory (None: the
    current directory when it starts).

    progress(step) and line(text) are called on the library's threads, for
    different scales at the same time; they must return quickly and may call
    cancel(). Lines are the job's console lines, decoded as GBK (the
    library's console texts); while line is given, the job prints nothing on
    standard output. An exception raised by a callback is kept and raised
    again by wait().

    close() (or the end of a with block, or dropping the last reference)
    releases the job: a job that still runs is cancelled and waited for
    first, so the ctypes callbacks outlive every call the library makes."""

    def __init__(self, library=None, work_directory=None, progress=None, line=None):
        self.library = library if library is not None else Library()
        if not self.library.has_jobs:
            raise RuntimeError("%s has no job functions (it predates 1.1.0)" % self.library.path)
        self._lib = self.library._lib
        self._started = False
        self._handle = None
        self._watch = _Watch(progress, line)
        self._handle = self._lib.VeldraCreateJob(_encode(work_directory))
        if not self._handle:
            raise MemoryError("no job: the library is out of memory")
        on_progress, on_line, on_completion = self._watch.functions
        self._lib.VeldraSetJobProgressCallback(self._handle, on_progress, None)
        if line is not None:
            self._lib.VeldraSetJobLineCallback(self._handle, on_line, None)
        self._lib.VeldraSetJobCompletionCallback(self._handle, on_completion, None)

    def steps(self):
        """An iterator of the job's progress steps, ending when the job ends.
        Ask for it before start(): steps are kept from then on until read."""
        if self._started:
            raise RuntimeError("steps() after start(): the first steps would be lost")
        if self._watch.steps is None:
            self._watch.steps = queue.Queue()
        return iter(self._watch.steps.get, None)

    def start(self, job, *arguments):
        """Starts one of the seven jobs by its export's name, with that
        export's arguments (texts as str, bytes or paths; numbers as int).
        Returns the Job at once."""
        if job not in _JOB_STARTS:
            raise ValueError("no job %r; one of %s" % (job, ", ".join(_JOB_STARTS)))
        argtypes, names = _JOB_STARTS[job]
        if len(arguments) != len(names):
            raise TypeError("%s takes %s" % (job, ", ".join(names)))
        converted = [_int32(value, name) if kind is _INT else _encode(value)
                     for kind, value, name in zip(argtypes, arguments, names)]
        self._check_open()
        status = getattr(self._lib, "VeldraStart" + job)(self._handle, *converted)
        if status != 0:
            raise RuntimeError("%s not started: %s" % (
                job, "no thread for it" if status == -2 else "this Job was started before"))
        self._started = True
        return self

    def wait(self, timeout=None):
        """Waits for the job to end, at most timeout seconds (None: without
        limit). True when it has ended. Raises what a callback raised."""
        self._check_open()
        milliseconds = -1 if timeout is None else max(0, min(int(timeout * 1000), INT32_MAX))
        ended = self._lib.VeldraWaitJob(self._handle, milliseconds)
        if ended < 0:
            raise RuntimeError("the job was never started")
        if self._watch.errors:
            raise self._watch.errors[0]
        return ended == 1

    def cancel(self):
        """Asks the job to stop and returns at once; its scales not yet done
        fail with reason "cancelled". Nothing happens once it has ended."""
        self._check_open()
        self._lib.VeldraCancelJob(self._handle)

    @property
    def done(self):
        """Whether the job has ended (its completion callback has come)."""
        return self._watch.ended.is_set()

    def result(self):
        """What the blocking export would have returned (the log name, or the
        transaction answer, UTF-8 as the scale sent it); None while the job
        runs."""
        self._check_open()
        address = self._lib.VeldraGetJobResult(self._handle)
        if not address:
            return None
        return ctypes.string_at(address).decode("utf-8", errors="replace")

    def report(self):
        """The per-scale report as a dict (keys as in docs/hosts.md); None
        while the job runs. It is UTF-8 JSON apart from the addresses and
        paths, which are the host's own bytes: a report that is not UTF-8 is
        read in the host's encoding."""
        self._check_open()
        address = self._lib.VeldraGetJobReport(self._handle)
        if not address:
            return None
        raw = ctypes.string_at(address)
        try:
            return json.loads(raw.decode("utf-8"))
        except UnicodeDecodeError:
            return json.loads(_decode_host(raw))

    def close(self):
        """Releases the job, cancelling it and waiting for its end first when
        it still runs. Calling it again does nothing."""
        handle, self._handle = self._handle, None
        if not handle:
            return
        if getattr(_Watch.inside, "active", False):
            # On one of the job's own threads (a callback dropped the last
            # reference): the release waits for that thread, so it runs on
            # another, which keeps the callbacks alive until it is done.
            watch, release = self._watch, self._lib.VeldraReleaseJob
            threading.Thread(target=lambda: (release(handle), watch), daemon=True).start()
        else:
            self._lib.VeldraReleaseJob(handle)

    def _check_open(self):
        if not self._handle:
            raise ValueError("the job was closed")

    def __enter__(self):
        return self

    def __exit__(self, *_exception):
        self.close()

    def __del__(self):
        if getattr(self, "_handle", None):
            self.close()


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
