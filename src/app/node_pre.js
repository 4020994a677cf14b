// Node has a fetch of its own since version 18, with which emscripten's loader would
// fetch the .wasm by its file name and fail; without one it reads the file from the disk.
var fetch;
