namespace vz_placeholder { int placeholder = 0; }
