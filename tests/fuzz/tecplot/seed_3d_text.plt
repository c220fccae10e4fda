TITLE="t"c
VARIABLES="x","u",
ZONE T="z", I=2, J=2 K=2
0 1  
2 3  
4 5  
6 7  
1 2  
3 4  
5 6  
7 8  
