/* A host built against an installed VELDRADLL1: checks the version macros
 * against the version it was told, adds with sum, deletes PLU 7 from the
 * scales in "scales.txt" and reads the outcome from the job log. Written in
 * C, so that it also shows the header is C. Exit 0 when all is as expected. */
#include <VELDRADLL1.h>

#include <stdio.h>
#include <string.h>

static int logSaysOk(const char* logName) {
    char path[256];
    char text[4096];
    FILE* file;
    size_t length;
    snprintf(path, sizeof path, "log_files/%s", logName);
    file = fopen(path, "rb");
    if (file == NULL) {
        printf("no job log %s\n", path);
        return 0;
    }
    length = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[length] = '\0';
    return strstr(text, "\"status_code\" : 0,") != NULL && strstr(text, "\"ok\" : false") == NULL;
}

int main(int argc, char** argv) {
    char* logName;
    int ok;
    if (argc != 2) {
        printf("usage: consumer EXPECTED_VERSION\n");
        return 64;
    }
    printf("VELDRADLL1 %s (%d.%d.%d)\n", VELDRA_VERSION_STRING, VELDRA_VERSION_MAJOR,
           VELDRA_VERSION_MINOR, VELDRA_VERSION_PATCH);
    if (strcmp(argv[1], VELDRA_VERSION_STRING) != 0) {
        printf("the header says %s, the package %s\n", VELDRA_VERSION_STRING, argv[1]);
        return 1;
    }
    if (sum(40, 2) != 42) {
        printf("sum(40, 2) = %d\n", sum(40, 2));
        return 1;
    }
    logName = DeletePlu("scales.txt", 7);
    if (logName == NULL || strncmp(logName, "delete_plu_log_", 15) != 0) {
        printf("DeletePlu returned %s\n", logName != NULL ? logName : "(null)");
        return 1;
    }
    ok = logSaysOk(logName);
    printf("DeletePlu: %s %s\n", logName, ok ? "OK" : "FAILED");
    VeldraReleaseBuffer(logName);
    return ok ? 0 : 1;
}
