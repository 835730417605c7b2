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
 * Since 1.1.0 a host may also start any job on library threads, in a work
 * directory of its own, watch it, cancel it and read a per-scale report:
 * the VeldraJob functions at the end of this header.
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

/* ------------------------------------------------------------------------
 * Jobs a host starts, watches and stops (since 1.1.0)
 *
 * A VeldraJob is one job on library threads: create it bound to a work
 * directory, set its callbacks, start one of the seven jobs on it (the same
 * arguments as the blocking export), then wait for it or let the completion
 * callback tell, read its results, and release it.
 *
 * Work directory: every relative path of the job (dll_config_files/,
 * log_files/, report_data/ and the relative IP list and input paths given to
 * the start) resolves against it; the process's current directory is
 * neither read nor changed. A null directory means the current directory, as
 * for the blocking exports. It is a text like every other argument (the ANSI
 * code page on Windows).
 *
 * Lifetimes: the job copies every text it is given before the call returns.
 * Texts the library returns (version, result, report) belong to the library:
 * the version for the process's life, a job's texts until VeldraReleaseJob.
 * Release every job exactly once; releasing one that still runs cancels it
 * and waits for it to end first.
 *
 * Threads: every function below may be called from any thread. A job runs on
 * a thread of its own, its scales on further threads. The callbacks run on
 * those threads, so calls of one job's progress callback for different
 * scales may come at the same time; they must return quickly, must not keep
 * the texts they are given after they return, and must not call
 * VeldraWaitJob or VeldraReleaseJob for their own job (the job waits for its
 * callbacks). They may call VeldraCancelJob.
 * ------------------------------------------------------------------------ */

/* The loaded library's version, "1.1.0": VELDRA_VERSION_STRING of the build.
 * Owned by the library. */
VELDRA_API const char* VELDRA_CALL VeldraGetVersion(void);

/* One job; its fields are the library's own. */
typedef struct VeldraJob VeldraJob;

/* Phases of one scale, as the job's progress callback reports them. */
#define VELDRA_PHASE_CONNECTING 0 /* the connection is being opened */
#define VELDRA_PHASE_SENDING 1    /* frames are going out and being acknowledged */
#define VELDRA_PHASE_RECEIVING 2  /* the scale's answer is coming in */
#define VELDRA_PHASE_DONE 3       /* the scale's work has ended, well or not */

/* Progress of one scale: its IP list entry, the phase, and the data frames it
 * has acknowledged of the transfer's total, counted as for
 * VeldraProgressCallback (0 of 0 outside a PLU transfer until its end; at
 * VELDRA_PHASE_DONE the connection's own frame counts). */
typedef void(VELDRA_CALL* VeldraJobProgressCallback)(void* userData, const char* scaleAddress,
                                                     int phase, int framesAcknowledged,
                                                     int framesTotal);

/* One console line of the job, without its line end: the bytes the job would
 * have printed on standard output (or the report writer on standard error),
 * some of them GBK texts. While a line callback is set, that job prints
 * nothing on the standard streams. */
typedef void(VELDRA_CALL* VeldraJobLineCallback)(void* userData, const char* line);

/* Called once when the job has ended, its results already readable. */
typedef void(VELDRA_CALL* VeldraJobCompletionCallback)(void* userData, VeldraJob* job);

/* A job bound to workDirectory (null: the process's current directory, as
 * for the blocking exports: each file the job opens resolves against the
 * current directory as it is at that open; a relative workDirectory
 * likewise). Null only when there is no memory for it. */
VELDRA_API VeldraJob* VELDRA_CALL VeldraCreateJob(const char* workDirectory);

/* The job's callbacks and the user data handed to each. Only before the job
 * is started: 0 when set, -1 when the job is null or already started. A null
 * callback sets none. */
VELDRA_API int VELDRA_CALL VeldraSetJobProgressCallback(VeldraJob* job,
                                                        VeldraJobProgressCallback callback,
                                                        void* userData);
VELDRA_API int VELDRA_CALL VeldraSetJobLineCallback(VeldraJob* job, VeldraJobLineCallback callback,
                                                    void* userData);
VELDRA_API int VELDRA_CALL VeldraSetJobCompletionCallback(VeldraJob* job,
                                                          VeldraJobCompletionCallback callback,
                                                          void* userData);

/* Start the job of the blocking export of the same name, with its arguments,
 * and return at once: 0 when started, -1 when the job is null or was started
 * before (one job per VeldraJob), -2 when no thread could be had. */
VELDRA_API int VELDRA_CALL VeldraStartSendPluFile(VeldraJob* job, const char* ipListPath,
                                                  const char* pluFilePath);
VELDRA_API int VELDRA_CALL VeldraStartSendPluJsonData(VeldraJob* job, const char* ipListPath,
                                                      const char* pluFilePath);
VELDRA_API int VELDRA_CALL VeldraStartSendPreKey(VeldraJob* job, const char* ipListPath,
                                                 const char* mappingFilePath);
VELDRA_API int VELDRA_CALL VeldraStartSendPrintFormat(VeldraJob* job, const char* ipListPath,
                                                      const char* formatFilePath, int formatNo);
VELDRA_API int VELDRA_CALL VeldraStartDeletePlu(VeldraJob* job, const char* ipListPath, int pluNo);
VELDRA_API int VELDRA_CALL VeldraStartRecycleReport(VeldraJob* job, const char* ipListPath,
                                                    const char* startDate, const char* endDate);
VELDRA_API int VELDRA_CALL VeldraStartGetTransactionInformation(
    VeldraJob* job, const char* ipListPath, const char* name, const char* startDate,
    const char* endDate, const char* startTime, const char* endTime, int noFlag);

/* Waits up to timeoutMs milliseconds (negative: without limit) for the job to
 * end: 1 when it has ended, 0 when it still runs, -1 when the job is null or
 * was never started. */
VELDRA_API int VELDRA_CALL VeldraWaitJob(VeldraJob* job, int timeoutMs);

/* Asks the job to stop and returns at once. Every scale stops within a
 * second and one round trip, also one inside a connect or an
 * acknowledgement wait; scales not yet done fail with reason "cancelled",
 * and the job still writes its log. A reference table is written whole or
 * not at all. Cancelling a job that has ended, or was never started, does
 * nothing. */
VELDRA_API void VELDRA_CALL VeldraCancelJob(VeldraJob* job);

/* Once the job has ended: the text its blocking export would have returned
 * (the log name, or GetTransactionInformation's answer). Null while it runs
 * or when it was never started. Owned by the job. */
VELDRA_API const char* VELDRA_CALL VeldraGetJobResult(VeldraJob* job);

/* Once the job has ended: its per-scale report, a JSON object (UTF-8 apart
 * from the addresses and paths, which are the host's bytes):
 *   {"job": "SendPluFile", "log": "<log name>", "status_code": 0,
 *    "outcome": "OK", "scales": [{"address", "ok", "reason", "frame",
 *    "frames_acknowledged", "frames_total", "bytes_sent", "bytes_received",
 *    "connect_ms", "elapsed_ms"}, ...]}
 * with one object per IP list entry served, in list order; "status_code"
 * and "outcome" are null when the job ended without its log. The reasons
 * are listed in docs/hosts.md. Null while it runs. Owned by the job. */
VELDRA_API const char* VELDRA_CALL VeldraGetJobReport(VeldraJob* job);

/* Releases the job (a running one is cancelled and waited for). A null
 * pointer is ignored. */
VELDRA_API void VELDRA_CALL VeldraReleaseJob(VeldraJob* job);

#ifdef __cplusplus
}
#endif

#endif /* VELDRADLL1_H */
