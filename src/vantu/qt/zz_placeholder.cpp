namespace vz_placeholder { int placeholder_src_vantu_qt = 0; }
