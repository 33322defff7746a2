// Only the low 8 bits of the status reach the parent on this platform.
return -1
