/*
 * VELDRADLL1: management of networked label-printing weighing scales.
 *
 * Each job export runs one whole job on the calling thread: it reads its
 * configuration under "./dll_config_files/", talks to every scale named in the
 * IP list file over TCP port 2000, prints numbered progress lines on standard
 * output and appends a JSON job log to "./log_files/<name>". All paths are
 * relative to the process's current directory; "./log_files/" must exist.
 *
 * The job exports never report failure through their return value. They
 * return a newly allocated, NUL-terminated buffer holding the job log's file
 * name (without directory); the log's "status_code" tells the outcome:
 *   0 "OK", -1001 "Download was not 100% successful", -1002 "File Error"
 * (VELDRA_LOG_OK, VELDRA_LOG_INCOMPLETE, VELDRA_LOG_FILE_ERROR below).
 * A log file that is absent under the returned name means the job ended early
 * (its reason is on standard output).
 *
 * Running out of memory never ends the host: a scale whose task runs out
 * fails like a scale that does not answer, a job that runs out ends without
 * its log (or with an empty returned name, when not even the name could be
 * built), and the export still returns. Only when not even the returned
 * buffer can be allocated does an export return NULL.
 *
 * Returned buffers belong to the caller; release them with
 * VeldraReleaseBuffer. Hosts that never call it leak them, as before.
 *
 * Calling conventions, encodings, threads and samples for other languages:
 * docs/hosts.md.
 */
#ifndef VELDRADLL1_H
#define VELDRADLL1_H

/* VELDRA_VERSION_MAJOR, _MINOR, _PATCH and VELDRA_VERSION_STRING. */
#include "VELDRADLL1_version.h"

#if defined(_WIN32) && !defined(_WIN64)
#define VELDRA_CALL __stdcall
#else
#define VELDRA_CALL
#endif

#if defined(_WIN32)
/* The DLL exports by its module-definition file, under plain names. */
#define VELDRA_API
#elif defined(VELDRA_BUILDING_LIBRARY)
#define VELDRA_API __attribute__((visibility("default")))
#else
#define VELDRA_API
#endif

/* A job log's "status_code", with its "status_message". The values are fixed:
 * hosts compare logs written by every version against them. */
/* "OK": no input failed and every scale's operation succeeded. */
#define VELDRA_LOG_OK 0
/* "Download was not 100% successful": a scale failed, or none was contacted. */
#define VELDRA_LOG_INCOMPLETE (-1001)
/* "File Error": an input of the job (IP list, configuration, data file)
 * failed. */
#define VELDRA_LOG_FILE_ERROR (-1002)

#ifdef __cplusplus
extern "C" {
#endif

/* Sends the PLU source file's products to every scale, packed raw.
 * Returns the log name "plu_log_<YYYYmmddHHMMSS>.json". */
VELDRA_API char* VELDRA_CALL SendPluFile(const char* ipListPath, const char* pluFilePath);

/* Sends the PLU source file's products to every scale, one JSON message each.
 * Returns the log name "send_plu_json_log_<timestamp>.json". */
VELDRA_API char* VELDRA_CALL SendPluJsonData(const char* ipListPath, const char* pluFilePath);

/* Assigns PLU numbers to preset keys, from a JSON mapping file.
 * Returns the log name "prekey_log_<timestamp>.json". */
VELDRA_API char* VELDRA_CALL SendPreKey(const char* ipListPath, const char* mappingFilePath);

/* Loads a label print format (one element per file line) as format number
 * formatNo. Returns the log name "printformat_log_<timestamp>.json". */
VELDRA_API char* VELDRA_CALL SendPrintFormat(const char* ipListPath, const char* formatFilePath,
                                             int formatNo);

/* Deletes PLU pluNo from every scale.
 * Returns the log name "delete_plu_log_<timestamp>.json". */
VELDRA_API char* VELDRA_CALL DeletePlu(const char* ipListPath, int pluNo);

/* Fetches the first scale's report data for a date range into
 * "./report_data/<ip>-<start>-<end>.csv".
 * Returns the log name "recycle_report_log<timestamp>.json" (no underscore). */
VELDRA_API char* VELDRA_CALL RecycleReport(const char* ipListPath, const char* startDate,
                                           const char* endDate);

/* Fetches the first scale's transaction data and returns the scale's answer
 * text; empty when the request failed (the job log
 * "get_transaction_information_log_<timestamp>.json" tells why), or
 * {"error": "Exception: <message>"} when the job ended by an exception. */
VELDRA_API char* VELDRA_CALL GetTransactionInformation(const char* ipListPath, const char* name,
                                                       const char* startDate, const char* endDate,
                                                       const char* startTime, const char* endTime,
                                                       int noFlag);

/* The 32-bit sum of a and b, wrapping on overflow. sum1 is the same function. */
VELDRA_API int VELDRA_CALL sum(int a, int b);
VELDRA_API int VELDRA_CALL sum1(int a, int b);

/* Releases a buffer returned by any export above. A null pointer is ignored. */
VELDRA_API void VELDRA_CALL VeldraReleaseBuffer(char* buffer);

/* Progress of a PLU transfer (SendPluFile, SendPluJsonData) to one scale:
 * its IP list entry, and how many of the transfer's data frames (raw packs or
 * product messages) the scale has acknowledged of how many there are. Called
 * once with 0 when the transfer starts and once per acknowledged frame.
 *
 * Threads: the scales are served in parallel and the callback runs on the
 * thread of the scale's task, so calls for different scales may run at the
 * same time; calls for one scale come in order. It must return quickly (the
 * scale waits meanwhile), must not call back into the library, and must not
 * keep scaleAddress after it returns. */
typedef void(VELDRA_CALL* VeldraProgressCallback)(const char* scaleAddress, int framesAcknowledged,
                                                  int framesTotal);

/* Registers the process's one progress callback, replacing any earlier one;
 * null unregisters. A call already under way when it is replaced may still
 * finish. Without a callback nothing is called; the callback never changes
 * what the library prints, sends or logs. */
VELDRA_API void VELDRA_CALL VeldraSetProgressCallback(VeldraProgressCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* VELDRADLL1_H */
