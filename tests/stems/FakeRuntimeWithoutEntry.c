/* A shared library that is not ONNX Runtime: it lacks the entry the binding looks for. */
__attribute__((visibility("default"))) int vtFakeRuntimeMarker (void)
{
    return 1;
}
