"""The Python host module against simulated scales.

Run by with_scales.sh in a work directory with "scales.txt" (the second
scale slow to acknowledge), "unserved.txt", the example configuration and
"log_files/"; VELDRADLL1_LIBRARY names the library, VELDRA_EXAMPLES the
examples folder and VELDRA_HOSTS the hosts folder.
"""

import contextlib
import gc
import json
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.environ["VELDRA_HOSTS"], "python"))
import veldradll1  # noqa: E402

EXAMPLES = os.environ["VELDRA_EXAMPLES"]


class HostModuleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.library = veldradll1.Library()
        # Every buffer a job returned, and every one given back.
        cls.returned, cls.released = [], []
        real_release = cls.library._release

        def counting_release(address):
            cls.released.append(address)
            real_release(address)

        cls.library._release = counting_release
        real_text_result = cls.library._text_result

        def recording_text_result(address, encoding):
            cls.returned.append(address)
            return real_text_result(address, encoding)

        cls.library._text_result = recording_text_result

    def assert_job_ok(self, log_name, prefix):
        self.assertTrue(log_name.startswith(prefix), log_name)
        document = veldradll1.read_job_log(log_name)
        self.assertIsNotNone(document, "no job log " + log_name)
        self.assertEqual(document["status_code"], 0, document)
        with open("scales.txt") as scales:
            addresses = scales.read().split()
        self.assertEqual([entry["ip_address"] for entry in document["download_status"]],
                         addresses)
        self.assertTrue(all(entry["ok"] for entry in document["download_status"]), document)

    def test_jobs_reach_every_scale(self):
        cases = [
            ("plu_log_", lambda: self.library.send_plu_file(
                "scales.txt", os.path.join(EXAMPLES, "products.csv"))),
            ("send_plu_json_log_", lambda: self.library.send_plu_json_data(
                b"scales.txt", os.path.join(EXAMPLES, "products.csv").encode())),
            ("delete_plu_log_", lambda: self.library.delete_plu("scales.txt", 1001)),
        ]
        for prefix, job in cases:
            with self.subTest(prefix):
                self.assert_job_ok(job(), prefix)

    def test_transactions_come_back_as_text(self):
        answer = self.library.get_transaction_information(
            "scales.txt", "", "2024-01-01", "2024-01-31", "00:00:00", "23:59:59", 1)
        self.assertIsInstance(answer, str)
        records = json.loads(answer)
        self.assertTrue(records and all("PLUNumber" in record for record in records), answer)

    def test_missing_ip_list_is_a_file_error_in_the_log(self):
        document = veldradll1.read_job_log(self.library.delete_plu("no_such_list.txt", 1))
        self.assertEqual(document["status_code"], -1002, document)

    def test_none_is_an_empty_text(self):
        document = veldradll1.read_job_log(self.library.delete_plu(None, 1))
        self.assertEqual((document["status_code"], document["ip_file_path"]), (-1002, ""))

    def test_sum_wraps_like_a_32_bit_int(self):
        cases = [((2, 3), 5), ((-7, 7), 0),
                 ((veldradll1.INT32_MAX, 1), veldradll1.INT32_MIN)]
        for (a, b), expected in cases:
            with self.subTest(a=a, b=b):
                self.assertEqual(self.library.sum(a, b), expected)
                self.assertEqual(self.library.sum1(a, b), expected)

    def test_arguments_out_of_range_never_reach_the_library(self):
        with self.assertRaises(OverflowError):
            self.library.sum(2**31, 0)
        with self.assertRaises(TypeError):
            self.library.delete_plu("scales.txt", "7")

    def test_zz_every_returned_buffer_was_released_once(self):
        # Named to run last; the other tests have returned buffers by now.
        self.assertTrue(self.returned)
        self.assertEqual(sorted(self.released), sorted(self.returned))


def scale_addresses():
    with open("scales.txt") as scales:
        return scales.read().split()


@contextlib.contextmanager
def standard_output_captured():
    """What the process writes on file descriptor 1 meanwhile, below Python."""
    sys.stdout.flush()
    with tempfile.TemporaryFile() as capture:
        saved = os.dup(1)
        os.dup2(capture.fileno(), 1)
        written = []
        try:
            yield written
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            capture.seek(0)
            written.append(capture.read())


class JobTest(unittest.TestCase):
    """The Job class: jobs on library threads in work directories of their
    own, watched, cancelled and reported."""

    @classmethod
    def setUpClass(cls):
        cls.library = veldradll1.Library()
        cls.healthy, cls.slow = scale_addresses()[:2]
        with open("unserved.txt") as unserved:
            cls.unserved = unserved.read().strip()

    def make_shop(self, *addresses):
        """A work directory away from the current one, with its IP list."""
        shop = tempfile.mkdtemp(prefix="shop-", dir=os.getcwd())
        self.addCleanup(shutil.rmtree, shop)
        shutil.copytree("dll_config_files", os.path.join(shop, "dll_config_files"))
        os.mkdir(os.path.join(shop, "log_files"))
        shutil.copy(os.path.join(EXAMPLES, "products.csv"), shop)
        with open(os.path.join(shop, "ips.txt"), "w") as ips:
            ips.write("".join(address + "\n" for address in addresses))
        return shop

    def logged(self, shop, job):
        return veldradll1.read_job_log(job.result(), os.path.join(shop, "log_files"))

    def test_a_job_works_in_its_own_directory_and_reports_each_scale(self):
        shop = self.make_shop(self.healthy, self.unserved)
        before = sorted(os.listdir("log_files"))
        lines = []
        with veldradll1.Job(self.library, shop, line=lines.append) as job:
            steps = job.steps()
            with standard_output_captured() as printed:
                job.start("SendPluFile", "ips.txt", "products.csv")
                seen = list(steps)
                self.assertTrue(job.wait(timeout=30))
            self.assertEqual(printed, [b""], "a job with a line callback printed")
            self.assertTrue(job.done)
            report = job.report()
            document = self.logged(shop, job)
            result = job.result()

        self.assertEqual(sorted(os.listdir("log_files")), before)
        self.assertIsNotNone(document, "no log in the job's own directory")
        self.assertEqual(report["log"], result)
        self.assertEqual((report["job"], report["status_code"], report["outcome"]),
                         ("SendPluFile", document["status_code"], document["status_message"]))
        self.assertEqual([(s["address"], s["ok"]) for s in report["scales"]],
                         [(e["ip_address"], e["ok"]) for e in document["download_status"]])
        good, refused = report["scales"]
        self.assertEqual((good["ok"], good["reason"], good["frame"]), (True, None, None))
        self.assertEqual((refused["ok"], refused["reason"], refused["connect_ms"]),
                         (False, "refused", None))
        self.assertEqual(lines[-1], document["status_message"])

        # The healthy scale's steps: in order, ending done with every frame.
        mine = [step for step in seen if step.address == self.healthy]
        self.assertEqual(mine[0].phase, "connecting")
        self.assertEqual(mine[-1].phase, "done")
        acknowledged = [step.acknowledged for step in mine if step.phase == "sending"]
        self.assertEqual(acknowledged, sorted(acknowledged))
        self.assertEqual(mine[-1].acknowledged, mine[-1].total)

    def test_a_cancel_from_the_progress_callback_stops_the_transfer(self):
        shop = self.make_shop(self.slow)
        holder = {}

        def on_progress(step):
            if step.phase == "sending" and step.acknowledged >= 2:
                holder["job"].cancel()

        with veldradll1.Job(self.library, shop, progress=on_progress, line=lambda _: None) as job:
            holder["job"] = job
            started = time.monotonic()
            job.start("SendPluJsonData", "ips.txt", "products.csv")
            self.assertTrue(job.wait(timeout=30))
            elapsed = time.monotonic() - started
            scale = job.report()["scales"][0]
            document = self.logged(shop, job)
        # 36 products at 0.1 s each would take 3.6 s at least.
        self.assertLess(elapsed, 3.0)
        self.assertEqual((scale["ok"], scale["reason"]), (False, "cancelled"))
        self.assertTrue(0 < scale["frames_acknowledged"] < scale["frames_total"], scale)
        self.assertEqual(document["download_status"][0]["ok"], False)

    def test_callbacks_outlive_every_reference_but_the_jobs(self):
        shop = self.make_shop(self.slow)
        calls = []
        job = veldradll1.Job(self.library, shop, progress=lambda step: calls.append(step),
                             line=lambda _: None)
        job.start("DeletePlu", "ips.txt", 7)
        for _ in range(20):
            gc.collect()
        self.assertTrue(job.wait(timeout=30))
        self.assertEqual(calls[-1].phase, "done")
        self.assertTrue(job.report()["scales"][0]["ok"])

        # A running job dropped: released, so cancelled and waited for.
        job = veldradll1.Job(self.library, shop, line=lambda _: None)
        job.start("SendPluJsonData", "ips.txt", "products.csv")
        time.sleep(0.3)
        del job
        gc.collect()
        logs = sorted(os.listdir(os.path.join(shop, "log_files")))
        documents = [veldradll1.read_job_log(name, os.path.join(shop, "log_files"))
                     for name in logs if name.startswith("send_plu_json_log_")]
        self.assertEqual([d["download_status"][0]["ok"] for d in documents], [False])

    def test_what_a_callback_raises_comes_back_from_wait(self):
        shop = self.make_shop(self.healthy)

        def failing(step):
            raise KeyError(step.address)

        with veldradll1.Job(self.library, shop, progress=failing, line=lambda _: None) as job:
            job.start("DeletePlu", "ips.txt", 7)
            with self.assertRaises(KeyError):
                job.wait(timeout=30)
            self.assertTrue(job.done)

    def test_the_transaction_answer_is_the_result(self):
        shop = self.make_shop(self.healthy)
        with veldradll1.Job(self.library, shop, line=lambda _: None) as job:
            job.start("GetTransactionInformation", "ips.txt", "", "2024-01-01", "2024-01-31",
                      "00:00:00", "23:59:59", 1)
            self.assertTrue(job.wait(timeout=30))
            records = json.loads(job.result())
            self.assertTrue(records and all("PLUNumber" in record for record in records))
            self.assertEqual(len(job.report()["scales"]), 1)

    def test_console_lines_are_decoded_as_gbk(self):
        # Without log_files/ the log cannot be written, and the line that
        # says so has a GBK full-width colon.
        shop = self.make_shop(self.healthy)
        os.rmdir(os.path.join(shop, "log_files"))
        lines = []
        with veldradll1.Job(self.library, shop, line=lines.append) as job:
            job.start("DeletePlu", "ips.txt", 7)
            self.assertTrue(job.wait(timeout=30))
        said = [line for line in lines if line.startswith("error")]
        self.assertTrue(said and said[0].startswith("error\uff1acan not find"), lines)

    def test_misuse_is_refused_before_the_library_sees_it(self):
        shop = self.make_shop()
        with veldradll1.Job(self.library, shop) as job:
            self.assertIsNone(job.report())
            with self.assertRaises(RuntimeError):
                job.wait(timeout=0)
            with self.assertRaises(ValueError):
                job.start("FormatDisk", "ips.txt")
            with self.assertRaises(TypeError):
                job.start("DeletePlu", "ips.txt")
            with self.assertRaises(OverflowError):
                job.start("DeletePlu", "ips.txt", 2**31)
            job.start("DeletePlu", "ips.txt", 7)
            with self.assertRaises(RuntimeError):
                job.start("DeletePlu", "ips.txt", 7)
            with self.assertRaises(RuntimeError):
                job.steps()
            self.assertTrue(job.wait(timeout=30))
            self.assertEqual(job.report()["status_code"], -1002)
        with self.assertRaises(ValueError):
            job.report()

    def test_the_version_is_the_librarys(self):
        self.assertRegex(self.library.version(), r"^1\.[1-9][0-9]*\.[0-9]+$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
