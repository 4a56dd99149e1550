/* An ONNX Runtime of an older release: its entry exists but gives no table of the version asked for. */
#include <stddef.h>
#include <stdint.h>

typedef struct
{
    const void* (*getApi) (uint32_t version);
    const char* (*getVersionString) (void);
} FakeApiBase;

static const void* noTable (uint32_t version)
{
    (void) version;
    return NULL;
}

static const char* release (void)
{
    return "1.23.0";
}

static const FakeApiBase base = { noTable, release };

__attribute__((visibility("default"))) const FakeApiBase* OrtGetApiBase (void)
{
    return &base;
}
