/* Two jobs at once in two work directories, one of them cancelled.
 *
 *   job_sample NORTH SOUTH PRODUCTS
 *
 * Sends PRODUCTS to the scales of NORTH/ips.txt (SendPluFile) and, at the
 * same time, to those of SOUTH/ips.txt one message each (SendPluJsonData);
 * the south job is cancelled from its progress callback once a scale has
 * acknowledged two products. Then prints each job's outcome and every
 * scale's reason. Each directory holds dll_config_files/, log_files/,
 * ips.txt and PRODUCTS.
 *
 * Linux:   cc job_sample.c -o job_sample $(pkg-config --cflags --libs VELDRADLL1)
 * Windows: i686-w64-mingw32-gcc job_sample.c -Iinclude -Llib -lVELDRADLL1
 */
#include <VELDRADLL1.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* What the south job's progress callback needs: the job to cancel. */
struct Watch {
    VeldraJob* job;
    int cancelled; /* touched only on the scale's thread, calls come in order */
};

static void VELDRA_CALL cancelMidTransfer(void* userData, const char* scaleAddress, int phase,
                                          int framesAcknowledged, int framesTotal) {
    struct Watch* watch = (struct Watch*)userData;
    if (phase == VELDRA_PHASE_SENDING && framesAcknowledged >= 2 && !watch->cancelled) {
        watch->cancelled = 1;
        printf("south %s: cancelling after %d of %d products\n", scaleAddress, framesAcknowledged,
               framesTotal);
        fflush(stdout);
        VeldraCancelJob(watch->job); /* allowed from a callback; returns at once */
    }
}

/* The job's console lines are not shown: two jobs' lines would mix. */
static void VELDRA_CALL dropLine(void* userData, const char* line) {
    (void)userData;
    (void)line;
}

/* The text of the report member `key` at or after `from`, up to the
 * object's end: a quoted text without its quotes, or a bare value (null, a
 * number, true or false). Enough for the report's flat objects, whose texts
 * the library escapes only for quotes, backslashes and control bytes. */
static int member(const char* from, const char* end, const char* key, char* out, size_t size) {
    char pattern[64];
    const char* at;
    size_t length = 0;
    snprintf(pattern, sizeof pattern, "\"%s\": ", key);
    at = strstr(from, pattern);
    if (at == NULL || at >= end) return 0;
    at += strlen(pattern);
    if (*at == '"') {
        ++at;
        while (at[length] != '\0' && at[length] != '"') length += at[length] == '\\' ? 2 : 1;
    } else {
        while (at[length] != '\0' && strchr(",}", at[length]) == NULL) ++length;
    }
    if (length >= size) length = size - 1;
    memcpy(out, at, length);
    out[length] = '\0';
    return 1;
}

static void describe(const char* shop, VeldraJob* job) {
    const char* report = VeldraGetJobReport(job);
    const char* scale;
    char name[64], log[128], outcome[128];
    member(report, report + strlen(report), "job", name, sizeof name);
    member(report, report + strlen(report), "log", log, sizeof log);
    if (!member(report, report + strlen(report), "outcome", outcome, sizeof outcome) ||
        strcmp(outcome, "null") == 0)
        strcpy(outcome, "(no log)");
    printf("%s: %s %s: %s\n", shop, name, log, outcome);
    /* One flat object per scale, in IP list order. */
    for (scale = strstr(report, "{\"address\""); scale != NULL;
         scale = strstr(scale + 1, "{\"address\"")) {
        const char* end = strchr(scale, '}');
        char address[256], ok[8], reason[32], frame[16], acknowledged[24], total[24];
        member(scale, end, "address", address, sizeof address);
        member(scale, end, "ok", ok, sizeof ok);
        member(scale, end, "reason", reason, sizeof reason);
        member(scale, end, "frame", frame, sizeof frame);
        member(scale, end, "frames_acknowledged", acknowledged, sizeof acknowledged);
        member(scale, end, "frames_total", total, sizeof total);
        printf("%s %s: %s", shop, address, strcmp(ok, "true") == 0 ? "ok" : reason);
        if (strcmp(frame, "null") != 0) printf(" at frame %s", frame);
        printf(", %s of %s frames acknowledged\n", acknowledged, total);
    }
}

int main(int argc, char** argv) {
    VeldraJob* north;
    VeldraJob* south;
    struct Watch watch = {NULL, 0};
    int status = 0;
    if (argc != 4) {
        fprintf(stderr, "usage: job_sample NORTH SOUTH PRODUCTS\n");
        return 64;
    }
    printf("VELDRADLL1 %s\n", VeldraGetVersion());
    north = VeldraCreateJob(argv[1]);
    south = VeldraCreateJob(argv[2]);
    if (north == NULL || south == NULL) {
        fprintf(stderr, "no memory for a job\n");
        return 1;
    }
    watch.job = south;
    VeldraSetJobLineCallback(north, dropLine, NULL);
    VeldraSetJobLineCallback(south, dropLine, NULL);
    VeldraSetJobProgressCallback(south, cancelMidTransfer, &watch);
    if (VeldraStartSendPluFile(north, "ips.txt", argv[3]) != 0 ||
        VeldraStartSendPluJsonData(south, "ips.txt", argv[3]) != 0) {
        fprintf(stderr, "a job did not start\n");
        status = 1;
    } else if (VeldraWaitJob(north, 60000) != 1 || VeldraWaitJob(south, 60000) != 1) {
        fprintf(stderr, "a job did not end within a minute\n");
        status = 1;
    } else {
        describe("north", north);
        describe("south", south);
    }
    /* Releasing a job that still runs cancels it and waits for its end. */
    VeldraReleaseJob(north);
    VeldraReleaseJob(south);
    return status;
}
