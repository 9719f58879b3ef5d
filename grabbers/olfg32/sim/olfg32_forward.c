/* OLFG32.DLL of the simulation has no code of its own: its .def forwards every ordinal to
   OLIMG32.DLL. The linker needs one object to make a DLL of. */
int olfg32ForwardOnly;
