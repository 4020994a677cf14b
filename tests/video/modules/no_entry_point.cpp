// A shared object that is no video module: it exports something else.
extern "C" __attribute__((visibility("default"))) int kel_video_something_else() {
    return 1;
}
