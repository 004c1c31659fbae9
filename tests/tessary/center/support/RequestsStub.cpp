// The request half of the pane center is built in src/tessary/center/; nothing is stood in for here.
// This file is kept only until the build files that list it drop it.
