# A ticker: each unit runs across the picture.
name0=Size
name1=Scroll Speed
name2=Hue
layout=scroll
colour=#ffffff
background=#101040
accent=#ff4040
size=48
