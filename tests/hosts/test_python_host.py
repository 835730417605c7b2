"""The Python host module against simulated scales.

Run by with_scales.sh in a work directory with "scales.txt", the example
configuration and "log_files/"; VELDRADLL1_LIBRARY names the library,
VELDRA_EXAMPLES the examples folder and VELDRA_HOSTS the hosts folder.
"""

import json
import os
import sys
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
