TITLE="t"c
VARIABLES="x","y",,"u",
ZONE T="z", I=2, J=3
2.5 3.5 4.5  
3 4 5  
4.5 5.5 6.5  
5 6 7  
6.5 7.5 8.5  
7 8 9  
