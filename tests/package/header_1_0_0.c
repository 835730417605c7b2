/* The C declarations of release 1.0.0, compiled after the public header:
 * a host built against 1.0.0 keeps working with this header only if every
 * one of them still matches it, so a changed argument, return type or
 * calling convention fails this compile (the Debian symbols check sees only
 * names). New declarations may be added; none of these may change. */
#include "VELDRADLL1.h"

#ifdef _WIN32
#define RELEASED_CALL __stdcall
#else
#define RELEASED_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif
char* RELEASED_CALL SendPluFile(const char* ipListPath, const char* pluFilePath);
char* RELEASED_CALL SendPluJsonData(const char* ipListPath, const char* pluFilePath);
char* RELEASED_CALL SendPreKey(const char* ipListPath, const char* mappingFilePath);
char* RELEASED_CALL SendPrintFormat(const char* ipListPath, const char* formatFilePath,
                                    int formatNo);
char* RELEASED_CALL DeletePlu(const char* ipListPath, int pluNo);
char* RELEASED_CALL RecycleReport(const char* ipListPath, const char* startDate,
                                  const char* endDate);
char* RELEASED_CALL GetTransactionInformation(const char* ipListPath, const char* name,
                                              const char* startDate, const char* endDate,
                                              const char* startTime, const char* endTime,
                                              int noFlag);
int RELEASED_CALL sum(int a, int b);
int RELEASED_CALL sum1(int a, int b);
void RELEASED_CALL VeldraReleaseBuffer(char* buffer);
typedef void(RELEASED_CALL* ReleasedProgressCallback)(const char* scaleAddress,
                                                      int framesAcknowledged, int framesTotal);
void RELEASED_CALL VeldraSetProgressCallback(ReleasedProgressCallback callback);
#ifdef __cplusplus
}
#endif

/* The callback type itself: a 1.0.0 host's callback still fits it. */
static void RELEASED_CALL releasedCallback(const char* scaleAddress, int framesAcknowledged,
                                           int framesTotal) {
    (void)scaleAddress;
    (void)framesAcknowledged;
    (void)framesTotal;
}
VeldraProgressCallback releasedCallbackFits = releasedCallback;
