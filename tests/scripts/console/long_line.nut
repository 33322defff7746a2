// Lines longer than 2047 bytes are read and compiled whole, statements and
// "=" expressions alike.
