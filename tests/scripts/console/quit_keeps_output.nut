// Output still buffered when quit() runs is written out, not lost.
